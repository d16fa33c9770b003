// What a printer's card offers. cardActions makes the list from the
// printer's registration, its report and the receipts it holds; each action
// is a small function below. An action is {key, label, name, className, run}:
// `key` keeps its button across refreshes, `name` is the accessible name
// (the label with the printer's name), `run(button)` does it. A new action
// for a printer (a stopped queue, a removed one) is one more entry here.
(function (page) {
  "use strict";

  function cardActions(printer, report, held) {
    var actions = [testAction(printer)];
    if (printer.type === "lan") actions.push(replaceAction(printer));
    if (queueStopped(printer, report)) actions.push(resumeAction(printer, report));
    var device = removedQueueDevice(printer);
    if (device) actions.push(setUpAgainAction(printer, device));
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

  function testAction(printer) {
    var label = "Test karein / Test";
    return { key: "test", label: label, name: named(label, printer), className: "secondary",
      run: function (button) {
        page.testOnePrinter(printer, button, function () { return cardMessage(printer); });
      } };
  }

  function replaceAction(printer) {
    var label = "Badlein / Replace";
    return { key: "replace", label: label, name: named(label, printer), className: "link",
      run: function () { page.startReplacing(printer); } };
  }

  // Stopping asks first and says what follows: no invoice prints there until
  // auto-print is on again.
  function stopAutoAction(printer) {
    var label = "Auto-print band karein / Stop auto-print";
    return { key: "auto", label: label, name: named(label, printer), className: "link",
      run: function (button) {
        var line = cardMessage(printer);
        page.ask(line, printer.name + " par auto-print band karein? Naye bill is printer par tab tak nahi chhapenge" +
          " jab tak aap \"Auto-print chalu karein\" nahi dabate.",
          "Stop auto-print on " + printer.name + "? New invoices will not print on it until you press" +
          " \"Turn auto-print on\".",
          "Auto-print band karein / Stop auto-print", "Auto-print chalu rakhein / Keep auto-print")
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
    var label = "Auto-print chalu karein / Turn auto-print on";
    return { key: "auto", label: label, name: named(label, printer), className: "secondary",
      run: function (button) { setAutoPrint(printer, button, cardMessage(printer), true); } };
  }

  function setAutoPrint(printer, button, line, on) {
    page.setBusy(button, on ? "Chalu ho raha hai... / Turning on..." : "Band ho raha hai... / Stopping...");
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

  // The queues resumed here, by the time of the report that found them
  // stopped: that report stays until the next job, the action does not.
  var resumed = {};

  function queueStopped(printer, report) {
    return !!report && report.action === "resume" && !page.queueRemoved(printer) &&
      resumed[printer.address] !== report.time;
  }

  // The USB printer that a removed queue was made for: --add-usb gives its
  // queue the same name again, so the registration holds again.
  function removedQueueDevice(printer) {
    if (!page.queueRemoved(printer)) return null;
    var found = null;
    page.usbPrinters().forEach(function (p) {
      if (!found && p.queue === printer.address) found = p;
    });
    return found;
  }

  // Runs a queue action's command with its button busy, lists the printers
  // again and says `ok` on the card; `done` runs once the command did.
  function runQueueAction(printer, button, busy, command, args, ok, done) {
    var line = cardMessage(printer);
    page.setBusy(button, busy);
    page.invoke(command, args)
      .then(function () {
        if (done) done();
        return page.loadPrinters();
      })
      .then(function () {
        page.restore(button);
        page.showCards();
        page.showMessage(cardMessage(printer), "ok", ok[0], ok[1]);
      }, function (err) {
        page.showError(line, err);
        page.restore(button);
      });
  }

  function resumeAction(printer, report) {
    var label = "Phir chalu karein / Resume";
    return { key: "resume", label: label, name: named(label, printer), className: "secondary",
      run: function (button) {
        runQueueAction(printer, button, "Chalu ho raha hai... / Resuming...", "printer_resume_queue",
          { queue: String(printer.address) },
          [printer.name + " ki print queue phir chalu hai.", "The print queue of " + printer.name + " runs again."],
          function () { resumed[printer.address] = report.time; });
      } };
  }

  function setUpAgainAction(printer, device) {
    var label = "Set up karein / Set up";
    return { key: "set-up", label: label, name: named(label, printer), className: "secondary",
      run: function (button) {
        runQueueAction(printer, button, "Set up ho raha hai... / Setting up...", "printer_add",
          { kind: "usb", target: String(device.device_uri), paper: Number(printer.paper_mm) || 80 },
          [printer.name + " ki print queue phir se ban gayi.", "The print queue of " + printer.name + " is set up again."]);
      } };
  }

  page.cardActions = cardActions;
})(window.printerPage = window.printerPage || {});
