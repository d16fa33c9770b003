// Printer setup page: pair this PC with the store, pick the receipt printer,
// print a test page. Once the PC is set up it opens on the printers' panel
// (their state, held receipts, recent prints) with the setup steps folded
// under "Change setup". Everything goes through the shell's printer commands
// (printer_bridge.js). This file starts the page and decides where the focus
// goes; each part of the page lives in a printer_*.js file of its own, loaded
// before this one.
(function (page) {
  "use strict";

  var $ = page.$;

  // The first field of the step the user is at; with the setup folded, the
  // panel's first held receipt, else the test print.
  function focusCurrentStep() {
    if (!$("setup").open) {
      var held = document.querySelector("#cards .held-print");
      if (held) page.focusControl(held);
      else if (!$("test-btn").disabled) page.focusField("test-btn");
      else page.focusControl($("setup").querySelector("summary"));
    } else if (!$("pair-form").hidden) {
      page.focusField($("user").value ? ($("password").value ? "pair-btn" : "password") : "user");
    } else if ($("s2").getAttribute("aria-disabled") === "false" && !$("reg").textContent) {
      page.focusField(page.isLanChosen() ? "lan" : "printer");
    } else if ($("s3").getAttribute("aria-disabled") === "false") {
      page.focusField("test-btn");
    }
  }

  // A PC that is set up opens on its printers: the setup steps fold away.
  function foldSetupWhenDone() {
    if (page.registeredPrinters().length) $("setup").open = false;
    focusCurrentStep();
  }

  function start() {
    page.invoke("printer_status", {}).then(function (status) {
      $("station").value = status.station || status.pc_name || "";
      if (!status.agent_found) {
        page.showPairForm();
        page.showError("m1", "agent not found");
        return;
      }
      if (status.configured) {
        page.showPaired(status);
        // The cards are filled in before the focus goes to the first held receipt.
        page.loadPrinters().then(page.refreshNow).then(foldSetupWhenDone);
      } else {
        page.showPairForm();
        focusCurrentStep();
      }
    }, function (err) {
      page.showPairForm();
      page.showError("m1", err);
    });
  }

  // The fold's summary says whether it is open, and what it holds: the steps
  // of a first setup, or the setup to change.
  function showSetupFold() {
    var summary = $("setup-summary");
    page.setAttribute(summary, "aria-expanded", $("setup").open ? "true" : "false");
    page.setLabel(summary, page.registeredPrinters().length ? "Setup badlein / Change setup"
      : "Is PC ko set up karein / Set up this PC");
  }

  function close() {
    page.invoke("printer_close", {}).catch(function () {});
  }

  page.focusCurrentStep = focusCurrentStep;
  page.showSetupFold = showSetupFold;
  $("setup").addEventListener("toggle", showSetupFold);

  page.wirePairingStep();
  page.wireChooseStep();
  page.wireFindPrinters();
  page.wireTestPrint();
  page.wireSupportReport();
  page.wireServerLine();
  $("skip").addEventListener("click", close);
  $("done").addEventListener("click", close);
  page.setStep("s2", false);
  page.setStep("s3", false);
  showSetupFold();
  start();
  page.readConnection();
})(window.printerPage = window.printerPage || {});
