// "Save support report...": one archive into Downloads, and where it went.
(function (page) {
  "use strict";

  function saveSupportReport() {
    var button = page.$("report-btn");
    page.setBusy(button, "Save ho raha hai... / Saving...");
    page.invoke("printer_support_report", {})
      .then(function (saved) {
        var path = saved && saved.path ? String(saved.path) : "";
        page.showMessage("m4", "ok", "Support report save ho gaya: " + path, "Support report saved: " + path);
      }, function (err) {
        page.showMessage("m4", "err", "Support report save nahi hua.", page.errorText(err));
      })
      .then(function () {
        page.restore(button);
      });
  }

  function wireSupportReport() {
    page.$("report-btn").addEventListener("click", saveSupportReport);
  }

  page.wireSupportReport = wireSupportReport;
})(window.printerPage = window.printerPage || {});
