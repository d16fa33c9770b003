// What a printer's card offers. cardActions makes the list from the
// printer's registration, its report and the receipts it holds; each action
// is a small function below. An action is {key, label, name, className, run}:
// `key` keeps its button across refreshes, `name` is the accessible name
// (the label with the printer's name), `run(button)` does it. A new action
// for a printer (a stopped queue, a removed one) is one more entry here.
(function (page) {
  "use strict";

  function cardActions(printer, report, held) {
    var actions = [];
    if (printer.type === "lan") actions.push(replaceAction(printer));
    actions.push(printer.auto_print === true ? stopAutoAction(printer) : startAutoAction(printer));
    return actions;
  }

  function named(label, printer) {
    return label + ": " + String(printer.name || printer.address || "");
  }

  // The card's own message line, below its actions.
  function cardMessage(printer) {
    var card = page.$("cards").querySelector('[data-key="' + CSS.escape(page.printerKey(printer)) + '"]');
    return card ? card.parts.msg.id : "m6";
  }

  function replaceAction(printer) {
    var label = "Replace / Badlein";
    return { key: "replace", label: label, name: named(label, printer), className: "link",
      run: function () { page.startReplacing(printer); } };
  }

  // Stopping asks first and says what follows: no invoice prints there until
  // auto-print is on again.
  function stopAutoAction(printer) {
    var label = "Stop auto-print / Auto-print band karein";
    return { key: "auto", label: label, name: named(label, printer), className: "link",
      run: function (button) {
        var line = cardMessage(printer);
        page.ask(line, printer.name + " par auto-print band karein? Naye bill is printer par tab tak nahi chhapenge" +
          " jab tak aap \"Auto-print chalu karein\" nahi dabate.",
          "Stop auto-print on " + printer.name + "? New invoices will not print on it until you press" +
          " \"Turn auto-print on\".",
          "Stop auto-print / Auto-print band karein", "Keep auto-print / Auto-print chalu rakhein")
          .then(function (yes) {
            if (!yes) {
              page.clearMessage(line);
              page.focusControl(button);
              return;
            }
            setAutoPrint(printer, button, line, false);
          });
      } };
  }

  function startAutoAction(printer) {
    var label = "Turn auto-print on / Auto-print chalu karein";
    return { key: "auto", label: label, name: named(label, printer), className: "secondary",
      run: function (button) { setAutoPrint(printer, button, cardMessage(printer), true); } };
  }

  function setAutoPrint(printer, button, line, on) {
    page.setBusy(button, on ? "Turning on... / Chalu ho raha hai..." : "Stopping... / Band ho raha hai...");
    page.invoke(on ? "printer_start_auto" : "printer_stop_auto", { printer: String(printer.id) })
      .then(function () {
        return on ? page.invoke("printer_restart", {}) : null;
      })
      .then(function () {
        return page.loadPrinters();
      })
      .then(function () {
        // The same button now offers the other way; its label follows once it is not busy.
        page.restore(button);
        page.showCards();
        line = cardMessage(printer);
        if (on) {
          page.showMessage(line, "ok", printer.name + " par auto-print chalu hai. Naye bill yahan chhapenge.",
            "Auto-print is on for " + printer.name + ". New invoices print here.");
        } else {
          page.showMessage(line, "warn", printer.name + " par auto-print band hai. Naye bill yahan nahi chhapenge.",
            "Auto-print is off for " + printer.name + ". New invoices will not print on it.");
        }
        page.focusControl(button);
      }, function (err) {
        page.showError(line, err);
        page.restore(button);
      });
  }

  page.cardActions = cardActions;
})(window.printerPage = window.printerPage || {});
