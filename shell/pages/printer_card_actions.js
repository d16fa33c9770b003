// What a printer's card offers, made from the printer's registration and its
// report: one function lists a card's actions, each action is a small one below.
(function (page) {
  "use strict";

  // The card's buttons, in the order they show.
  function cardActions(printer, report) {
    var actions = [];
    if (printer.type === "lan") {
      actions.push(page.actionButton("Replace / Badlein", function () { page.startReplacing(printer); }));
    }
    if (printer.auto_print === true) {
      actions.push(page.actionButton("Stop auto-print / Auto-print band karein", function (button) {
        stopAutoPrint(printer, button);
      }));
    }
    return actions;
  }

  function stopAutoPrint(printer, button) {
    page.setBusy(button, "Stopping... / Band ho raha hai...");
    page.invoke("printer_stop_auto", { printer: String(printer.id) })
      .then(function () {
        return page.loadPrinters().then(function () {
          page.showMessage("m6", "ok", printer.name + " par auto-print band hai.",
            "Auto-print is off for " + printer.name + ".");
        });
      }, function (err) {
        page.showError("m6", err);
        page.restore(button);
      });
  }

  page.cardActions = cardActions;
})(window.printerPage = window.printerPage || {});
