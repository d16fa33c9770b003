// The printers panel: one card per registered printer of this station, with
// its name, its state as a cashier reads it from a step away (an icon and a
// colour besides the words, the cause large, since when), the receipts it
// holds and its own actions (printer_card_actions.js). A refresh changes only
// what changed, in place, so the focus and the page stay where they are.
(function (page) {
  "use strict";

  var $ = page.$;
  var FAULTS = ["out of paper", "cover open", "offline", "error"];
  var ICONS = { ok: "\u2714", warn: "!", err: "\u2716", none: "\u2013" };

  function heldOn(printer, held) {
    return held.filter(function (h) {
      return String(h.address || "") === String(printer.address || "") && (!h.type || h.type === printer.type);
    });
  }

  // The earliest of the held receipts' "since" times.
  function heldSince(held) {
    return held.map(function (h) { return String(h.since || ""); }).filter(Boolean).sort()[0] || "";
  }

  // What a card says of its printer: {kind, hindi, english, when_hi, when_en, details}.
  function cardState(printer, report, held) {
    var clock;
    if (page.queueRemoved(printer)) {
      return { kind: "err", hindi: "Is printer ki print queue hata di gayi hai: ise phir se set up karein",
        english: "This printer's print queue was removed: set it up again", when_hi: "", when_en: "", details: "" };
    }
    if (held.length) {
      clock = page.clockTime(heldSince(held));
      return { kind: "err", hindi: String(held[0].cause_hi || held[0].cause || ""),
        english: String(held[0].cause_en || held[0].cause || ""),
        when_hi: clock ? clock + " se" : "", when_en: clock ? "since " + clock : "", details: "" };
    }
    if (!report) {
      return { kind: "none", hindi: "Abhi tak koi print nahi", english: "No print yet",
        when_hi: "", when_en: "", details: "" };
    }
    clock = page.clockTime(report.time);
    var fault = FAULTS.indexOf(report.condition) >= 0;
    if (report.outcome !== "printed" || fault) {
      var failed = report.outcome !== "printed";
      return { kind: "err", hindi: failed ? report.outcome_hi : report.condition_hi,
        english: failed ? report.outcome_en : report.condition_en,
        when_hi: clock ? clock + " se" : "", when_en: clock ? "since " + clock : "", details: report.details || "" };
    }
    var low = report.condition === "paper near end";
    return { kind: low ? "warn" : "ok", hindi: low ? report.condition_hi : "Taiyaar",
      english: low ? report.condition_en : "Ready",
      when_hi: clock ? "aakhri print " + clock : "", when_en: clock ? "last print " + clock : "", details: "" };
  }

  function element(tag, className, lang) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (lang) made.lang = lang;
    return made;
  }

  var cardCount = 0;
  function makeCard() {
    var card = element("li", "printer-card");
    var id = "card-" + (++cardCount);
    card.setAttribute("aria-labelledby", id + "-name");
    card.parts = {};
    var name = card.parts.name = element("h3", "card-name");
    name.id = id + "-name";
    name.tabIndex = -1;
    var state = element("div", "card-state");
    card.parts.icon = element("span", "state-icon");
    card.parts.icon.setAttribute("aria-hidden", "true");
    var words = element("div", "state-words");
    card.parts.hindi = element("span", "cause", "hi-Latn");
    card.parts.english = element("span", "cause", "en");
    card.parts.when = element("span", "since");
    card.parts.whenHi = element("span", "", "hi-Latn");
    card.parts.whenEn = element("span", "", "en");
    card.parts.when.appendChild(card.parts.whenHi);
    card.parts.when.appendChild(document.createTextNode(" / "));
    card.parts.when.appendChild(card.parts.whenEn);
    words.appendChild(card.parts.hindi);
    words.appendChild(card.parts.english);
    words.appendChild(card.parts.when);
    state.appendChild(card.parts.icon);
    state.appendChild(words);
    card.parts.details = element("small", "details", "en");
    card.parts.auto = page.bilingual(element("p", "card-auto"),
      "Is printer par auto-print band hai: naye bill yahan nahi chhapenge.",
      "Auto-print is off: new invoices do not print here.");
    card.parts.heldBox = element("div", "card-held");
    var heading = page.bilingual(element("h4"), "Ruke hue bill", "Receipts waiting", " / ");
    card.parts.heldList = element("ul", "held-rows");
    card.parts.heldList.setAttribute("role", "list");
    card.parts.heldBox.appendChild(heading);
    card.parts.heldBox.appendChild(card.parts.heldList);
    card.parts.msg = element("p", "msg");
    card.parts.msg.id = id + "-msg";
    card.parts.msg.setAttribute("role", "status");
    card.parts.actions = element("div", "card-actions");
    card.parts.actions.setAttribute("role", "group");
    card.parts.actions.setAttribute("aria-labelledby", name.id);
    [name, state, card.parts.details, card.parts.auto, card.parts.heldBox, card.parts.actions,
      card.parts.msg].forEach(function (part) {
      card.appendChild(part);
    });
    return card;
  }

  // Fills a card in; answers news for a screen reader when its state changed.
  function updateCard(card, item) {
    var parts = card.parts;
    var s = cardState(item.printer, item.report, item.held);
    var shown = s.kind + " " + s.english;
    var news = card.shownState !== undefined && card.shownState !== shown;
    card.shownState = shown;
    page.setClass(card, "printer-card " + s.kind);
    page.setText(parts.name, String(item.printer.name || item.printer.address || ""));
    page.setText(parts.icon, ICONS[s.kind]);
    page.setText(parts.hindi, s.hindi || "");
    page.setText(parts.english, s.english || "");
    page.setText(parts.whenHi, s.when_hi);
    page.setText(parts.whenEn, s.when_en);
    page.setHidden(parts.when, !s.when_en);
    page.setText(parts.details, s.details ? "Details: " + s.details : "");
    page.setHidden(parts.details, !s.details);
    page.setHidden(parts.auto, item.printer.auto_print === true);
    page.setHidden(parts.heldBox, !item.held.length);
    page.showHeldRows(parts.heldList, item.held, card);
    page.syncActions(parts.actions, page.cardActions(item.printer, item.report, item.held));
    if (news) page.announce(parts.name.textContent + ": " + s.hindi, parts.name.textContent + ": " + s.english);
  }

  function showCards() {
    var registered = page.registeredPrinters();
    var reports = page.lastReports();
    var held = page.lastHeld();
    page.setHidden($("panel"), !registered.length);
    var items = registered.map(function (p) {
      return { printer: p, report: page.reportFor(p, reports), held: heldOn(p, held) };
    });
    var focused = document.activeElement;
    page.keepPlace(function () {
      page.syncChildren($("cards"), items, function (item) { return page.printerKey(item.printer); },
        makeCard, updateCard);
    }, [$("test-results"), $("m3")]);
    // A control that went with its row or card hands the focus on.
    if (focused && focused !== document.body && !focused.isConnected) page.focusCurrentStep();
  }

  page.showCards = showCards;
})(window.printerPage = window.printerPage || {});
