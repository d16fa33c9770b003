// The last jobs the agent printed or failed, newest first, in local time;
// drawn again only when they changed.
(function (page) {
  "use strict";

  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

  // "15 Dec 11:30" in the PC's time zone; the raw text when it does not parse.
  function when(time) {
    var date = new Date(time);
    if (isNaN(date.getTime())) return String(time || "");
    return date.getDate() + " " + MONTHS[date.getMonth()] + " " + page.clockTime(time);
  }

  function recentRow(r) {
    var row = document.createElement("li");
    row.className = r.outcome === "printed" ? "ok" : "err";
    var what = r.source === "test" ? "Test page" : String(r.ref || "job " + r.job_id);
    row.textContent = when(r.time) + "  " + what + " \u2013 " + String(r.name || r.address || "") + ": " +
      String(r.outcome_hi || "") + " / " + String(r.outcome_en || "");
    if (r.outcome !== "printed" && r.details) {
      var details = document.createElement("span");
      details.className = "details";
      details.lang = "en";
      details.textContent = "Details: " + String(r.details);
      row.appendChild(details);
    }
    return row;
  }

  var shown = "";
  function showRecent(recent) {
    var drawn = JSON.stringify(recent);
    page.setHidden(page.$("recent-box"), !recent.length);
    if (drawn === shown) return;
    shown = drawn;
    var list = page.$("recent");
    page.keepPlace(function () {
      list.textContent = "";
      recent.forEach(function (r) { list.appendChild(recentRow(r)); });
    }, [page.$("test-results"), page.$("m3")]);
  }

  page.showRecent = showRecent;
})(window.printerPage = window.printerPage || {});
