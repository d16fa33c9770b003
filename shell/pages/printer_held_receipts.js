// The receipts the printers hold, each with "Print now" and "Discard".
(function (page) {
  "use strict";

  var $ = page.$;

  function heldRow(h) {
    var row = document.createElement("li");
    row.className = "held";
    var text = document.createElement("span");
    text.textContent = String(h.label || "job " + h.job_id) + " \u2013 " + String(h.printer || h.address || "") +
      ": " + String(h.cause_hi || h.cause || "") + " / " + String(h.cause_en || h.cause || "") +
      " (ruka hua / held)";
    row.appendChild(text);
    row.appendChild(page.actionButton("Print now / Abhi print karein", function (button) {
      heldAction(button, "printer_print_held", {});
    }, "secondary held-print"));
    row.appendChild(page.actionButton("Discard / Hata dein", function (button) {
      heldAction(button, "printer_discard_held", { job: String(h.job_id) });
    }, "link held-discard"));
    return row;
  }

  function heldAction(button, command, args) {
    page.setBusy(button);
    page.invoke(command, args).then(function (said) {
      page.showMessage("m5", "ok", "", String(said || "OK"));
    }, function (err) {
      page.showError("m5", err);
    }).then(function () {
      page.restore(button);
      return page.readReceipts();
    });
  }

  var shownHeld = false;  // whether held receipts were listed at the last read
  function showHeld(held) {
    var list = $("held");
    list.textContent = "";
    held.forEach(function (h) { list.appendChild(heldRow(h)); });
    $("held-box").hidden = !held.length;
    if (held.length && !shownHeld) page.reveal(list);
    shownHeld = held.length > 0;
  }

  page.showHeld = showHeld;
})(window.printerPage = window.printerPage || {});
