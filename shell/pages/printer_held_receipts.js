// The receipts a printer holds, inside its card: one row each, its own
// "Print now" (that receipt only) and "Discard" on the row, below its text.
(function (page) {
  "use strict";

  function rowKey(h) {
    return String(h.job_id);
  }

  function what(h) {
    return String(h.label || "job " + h.job_id);
  }

  function makeRow(h) {
    var row = document.createElement("li");
    row.className = "held-row";
    row.parts = {};
    row.parts.label = document.createElement("span");
    row.parts.label.className = "held-what";
    row.parts.since = document.createElement("span");
    row.parts.since.className = "held-since";
    row.parts.actions = document.createElement("div");
    row.parts.actions.className = "row-actions";
    row.parts.actions.setAttribute("role", "group");
    row.parts.actions.setAttribute("aria-label", what(h));
    row.appendChild(row.parts.label);
    row.appendChild(row.parts.since);
    row.appendChild(row.parts.actions);
    return row;
  }

  function rowActions(h) {
    var name = what(h);
    return [
      { key: "print", label: "Abhi print karein / Print now", name: "Abhi print karein / Print now: " + name,
        className: "secondary held-print",
        run: function (button) { heldAction(button, "printer_print_held", { job: String(h.job_id) }); } },
      { key: "discard", label: "Hata dein / Discard", name: "Hata dein / Discard: " + name,
        className: "link held-discard",
        run: function (button) { heldAction(button, "printer_discard_held", { job: String(h.job_id) }); } }
    ];
  }

  function updateRow(row, h) {
    var clock = page.clockTime(h.since);
    page.setText(row.parts.label, what(h));
    page.setText(row.parts.since, clock ? clock + " se ruka hua / held since " + clock : "ruka hua / held");
    page.syncActions(row.parts.actions, rowActions(h));
  }

  // Updates the rows of one card; a receipt new to the list is announced.
  function showHeldRows(list, held, card) {
    var known = {};
    Array.prototype.forEach.call(list.children, function (row) { known[row.dataset.key] = true; });
    var first = !list.shownOnce;
    list.shownOnce = true;
    page.syncChildren(list, held, rowKey, makeRow, updateRow);
    var fresh = held.filter(function (h) { return !known[rowKey(h)]; });
    if (first || !fresh.length) return;
    var printer = card.parts.name.textContent;
    var names = fresh.map(what).join(", ");
    page.announce(names + " " + printer + " par ruka hua hai.", names + " is waiting on " + printer + ".");
  }

  function heldAction(button, command, args) {
    page.setBusy(button);
    page.invoke(command, args).then(function (said) {
      page.showMessage("m5", "ok", "", String(said || "OK"));
    }, function (err) {
      page.showError("m5", err);
    }).then(function () {
      page.restore(button);
      return page.refreshNow();
    });
  }

  page.showHeldRows = showHeldRows;
})(window.printerPage = window.printerPage || {});
