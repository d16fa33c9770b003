// The printers panel: each registered printer of this station with its last
// known status and, beside it, what can be done to it (printer_card_actions.js).
(function (page) {
  "use strict";

  var $ = page.$;

  // "Counter: Ready / Taiyaar; last print 11:30: Printed / Chhap gaya"
  function stateText(printer, report) {
    if (!report) return printer.name + ": no print yet / abhi tak koi print nahi";
    var text = printer.name + ": ";
    if (report.condition || report.outcome !== "printed") text += report.condition_en + " / " + report.condition_hi + "; ";
    return text + "last print " + page.clockTime(report.time) + ": " + report.outcome_en + " / " + report.outcome_hi;
  }

  // The list is drawn again only when it changed, so a refresh does not take
  // the keyboard focus from its buttons.
  var shownStates = "";
  function showStates() {
    var list = $("states");
    var registered = page.registeredPrinters();
    var reports = page.lastReports();
    $("panel").hidden = !registered.length;
    var drawn = JSON.stringify([registered, registered.map(function (p) { return page.reportFor(p, reports); })]);
    if (drawn === shownStates && list.children.length === registered.length) return;
    shownStates = drawn;
    list.textContent = "";
    registered.forEach(function (p) {
      var report = page.reportFor(p, reports);
      var item = document.createElement("li");
      var fault = report && ["out of paper", "cover open", "offline", "error"].indexOf(report.condition) >= 0;
      page.fillLine(item, report ? (report.outcome === "printed" && !fault ? "ok" : "err") : "", stateText(p, report),
        report ? report.details : "");
      var actions = document.createElement("span");
      actions.className = "printer-actions";
      page.cardActions(p, report).forEach(function (button) { actions.appendChild(button); });
      item.appendChild(actions);
      list.appendChild(item);
    });
  }

  page.showStates = showStates;
})(window.printerPage = window.printerPage || {});
