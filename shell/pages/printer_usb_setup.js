// USB printers that CUPS sees but that have no raw queue yet: one row each in
// the printer step, set up with one click (a raw queue, registered for auto-print).
(function (page) {
  "use strict";

  function showUsb(usb) {
    var list = page.$("usb");
    list.textContent = "";
    (Array.isArray(usb) ? usb : []).forEach(function (p) {
      // The agent's label: make and model, the maker not repeated.
      var name = String(p.label || p.model || p.device_uri);
      var row = document.createElement("li");
      var label = document.createElement("span");
      label.textContent = name + (p.receipt ? " (receipt printer)" : "") + ": abhi set up nahi / not set up yet";
      row.appendChild(label);
      if (p.driver_queue) {
        var warning = document.createElement("span");
        warning.className = "en";
        warning.textContent = "Queue " + p.driver_queue + " has a driver: receipts from the print agent pass " +
          "through it untouched, other programs' prints may come out garbled. Set up adds a raw queue beside it.";
        row.appendChild(warning);
      }
      if (p.warning) {
        var star = document.createElement("span");
        star.className = "en";
        star.textContent = "This printer takes its maker's own commands, not ESC/POS: receipts will not print on it " +
          "until it is switched to ESC/POS emulation (where the model offers one).";
        row.appendChild(star);
      }
      row.appendChild(page.actionButton("Set up karein / Set up", function (button) { setUpUsb(p, button); },
        "secondary usb-setup"));
      list.appendChild(row);
    });
    list.hidden = !list.firstChild;
  }

  function setUpUsb(printer, button) {
    page.setBusy(button, "Set up ho raha hai... / Setting up...");
    page.showMessage("m2", "", "USB printer set up kar rahe hain...", "Setting up the USB printer...");
    page.invoke("printer_add", { kind: "usb", target: String(printer.device_uri), paper: page.paperChosen() })
      .then(function () {
        return page.invoke("printer_restart", {});
      })
      .then(function () {
        page.enableStep("s3");
        page.$("done").hidden = false;
        return page.loadPrinters();
      })
      .then(function () {
        page.showMessage("m2", "ok", "USB printer set up ho gaya. Naye bill ab auto print honge.",
          "USB printer set up. New invoices will print automatically.");
      })
      .catch(function (err) {
        page.showError("m2", err);
      })
      .then(function () {
        page.restore(button);
      });
  }

  page.showUsb = showUsb;
})(window.printerPage = window.printerPage || {});
