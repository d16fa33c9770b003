// While the window is open the printers' state, the held receipts and the
// recent prints are read again every few seconds.
(function (page) {
  "use strict";

  var REFRESH_MS = 3000;
  var refreshing = false;

  // A failed read leaves the lists as they were.
  function readReceipts() {
    return page.invoke("printer_recent", {}).then(showReceipts, function () {});
  }

  function showReceipts(data) {
    var held = Array.isArray(data && data.held) ? data.held : [];
    var recent = Array.isArray(data && data.recent) ? data.recent : [];
    page.showHeld(held);
    page.showRecent(recent);
    page.$("receipts").hidden = !held.length && !recent.length;
  }

  function keepRefreshing() {
    if (refreshing) return;
    refreshing = true;
    (function tick() {
      page.readReports().then(function () {
        page.showStates();
        return readReceipts();
      }).then(function () {
        setTimeout(tick, REFRESH_MS);
      });
    })();
  }

  page.readReceipts = readReceipts;
  page.keepRefreshing = keepRefreshing;
})(window.printerPage = window.printerPage || {});
