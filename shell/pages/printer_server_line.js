// The line that says when this PC cannot use the Tillwise server (a token the
// server rejects, a Wi-Fi login page, a wrong clock, no answer for minutes)
// and what to do; when pairing again puts it right, "Connect again" opens the
// pairing step. Read with the printers' reports while the window is open.
(function (page) {
  "use strict";

  var $ = page.$;

  function showConnection(connection) {
    var problem = !!(connection && connection.problem);
    $("server-box").hidden = !problem;
    if (!problem) return;
    page.showMessage("server-line", "err", connection.hindi, connection.english, connection.details);
    $("reconnect").hidden = !connection.pair_again;
  }

  // A failed read leaves the line as it was.
  function readConnection() {
    return page.invoke("printer_connection", {}).then(showConnection, function () {});
  }

  function wireServerLine() {
    $("reconnect").addEventListener("click", function () {
      page.showPairForm();
      page.focusField("user");
    });
  }

  page.readConnection = readConnection;
  page.wireServerLine = wireServerLine;
})(window.printerPage = window.printerPage || {});
