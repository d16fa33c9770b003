// The last jobs the agent printed or failed, newest first.
(function (page) {
  "use strict";

  function recentRow(r) {
    var row = document.createElement("li");
    row.className = r.outcome === "printed" ? "ok" : "err";
    var when = String(r.time || "").replace("T", " ").replace("Z", " UTC");
    var what = r.source === "test" ? "Test page" : String(r.ref || "job " + r.job_id);
    row.textContent = when + "  " + what + " \u2013 " + String(r.name || r.address || "") + ": " +
      String(r.outcome_hi || "") + " / " + String(r.outcome_en || "");
    if (r.outcome !== "printed" && r.details) {
      var details = document.createElement("span");
      details.className = "details";
      details.textContent = "Details: " + String(r.details);
      row.appendChild(details);
    }
    return row;
  }

  function showRecent(recent) {
    var list = page.$("recent");
    list.textContent = "";
    recent.forEach(function (r) { list.appendChild(recentRow(r)); });
  }

  page.showRecent = showRecent;
})(window.printerPage = window.printerPage || {});
