// Step 1: pairing this PC with the store as a print station. The password
// goes to the agent and is cleared from the form at once.
(function (page) {
  "use strict";

  var $ = page.$;

  function showPaired(status) {
    $("paired").hidden = false;
    $("pair-form").hidden = true;
    $("checking").hidden = true;
    $("paired-text").textContent =
      "Connected: " + (status.store || "store") + " / station " + (status.station || "-");
    page.enableStep("s2");
  }

  function showPairForm() {
    $("setup").open = true;
    $("pair-form").hidden = false;
    $("paired").hidden = true;
    $("checking").hidden = true;
  }

  function connect(event) {
    event.preventDefault();
    var button = $("pair-btn");
    var password = $("password");
    page.setBusy(button, "Jod rahe hain... / Connecting...");
    page.showMessage("m1", "", "Jod rahe hain...", "Connecting to Tillwise...");
    page.invoke("printer_pair", { user: $("user").value, password: password.value, station: $("station").value })
      .then(function () {
        password.value = "";
        return page.invoke("printer_status", {}).then(function (status) {
          showPaired(status);
          page.showMessage("m1", "ok", "Jud gaya! Ye PC ab print station hai.",
            "Connected. This PC is now a print station.");
          return page.loadPrinters().then(page.focusCurrentStep);
        });
      })
      .catch(function (err) {
        password.value = "";
        var wrong = page.showError("m1", err);
        page.restore(button);
        page.focusField(wrong === "user" ? "user" : "password");
      })
      .then(function () {
        page.restore(button);
      });
  }

  function wirePairingStep() {
    $("pair-form").addEventListener("submit", connect);
    $("change").addEventListener("click", function () {
      showPairForm();
      page.focusField("user");
    });
  }

  page.showPaired = showPaired;
  page.showPairForm = showPairForm;
  page.wirePairingStep = wirePairingStep;
})(window.printerPage = window.printerPage || {});
