// While the window is open the printers' state, the held receipts and the
// recent prints are read again every few seconds, and the panel follows.
(function (page) {
  "use strict";

  var REFRESH_MS = 3000;
  var refreshing = false;
  var refreshes = 0;

  // Reads everything once and updates the panel; a failed read leaves it as it was.
  function refreshNow() {
    return Promise.all([page.readReports(), page.readRecent()]).then(function () {
      page.showCards();
      page.showRecent(page.lastRecent());
      // When the panel was last brought up to date (for whoever checks it).
      page.setAttribute(page.$("panel"), "data-refreshed", String(++refreshes));
    });
  }

  function keepRefreshing() {
    if (refreshing) return;
    refreshing = true;
    (function tick() {
      refreshNow().then(page.readConnection).then(function () {
        setTimeout(tick, REFRESH_MS);
      });
    })();
  }

  page.refreshNow = refreshNow;
  page.keepRefreshing = keepRefreshing;
})(window.printerPage = window.printerPage || {});
