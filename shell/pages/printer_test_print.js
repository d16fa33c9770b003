// Step 3: a test page on each printer of the station, one line per printer
// that follows it to "Printed" or its cause.
(function (page) {
  "use strict";

  var $ = page.$;
  var TEST_POLL_MS = 1000;
  var TEST_LIMIT_MS = 20000;    // a test page with no outcome by then reads "no answer yet"

  // The printers the test command queued a page for: "... queued for #3 Counter" per line.
  function queuedPrinters(result) {
    var queued = [];
    var pattern = /#(\d+) ([^\n]*)/g;
    var match;
    while ((match = pattern.exec(result)) !== null) queued.push({ id: Number(match[1]), name: match[2].trim() });
    return queued;
  }

  // One line per printer: "printing..." until the agent reports the test page's
  // outcome (any job newer than those before the test), or "no answer yet".
  function watchTest(result, before) {
    var list = $("test-results");
    list.textContent = "";
    var printed = 0, failed = 0;
    var pending = queuedPrinters(result).map(function (p) {
      var old = page.reportFor(p, before);
      var item = document.createElement("li");
      item.textContent = p.name + ": chhap raha hai\u2026 / printing\u2026";
      list.appendChild(item);
      return { printer: p, after: old ? old.job_id : 0, item: item };
    });
    var deadline = Date.now() + TEST_LIMIT_MS;
    (function poll() {
      if (!pending.length) return;
      page.readReports().then(function (reports) {
        pending = pending.filter(function (w) {
          var r = page.reportFor(w.printer, reports);
          if (r && r.job_id > w.after) {
            if (r.outcome === "printed") printed++;
            else failed++;
            page.fillLine(w.item, r.outcome === "printed" ? "ok" : "err",
              w.printer.name + ": " + r.outcome_hi + " / " + r.outcome_en, r.outcome === "printed" ? "" : r.details);
            return false;
          }
          if (Date.now() < deadline) return true;
          failed++;
          page.fillLine(w.item, "err", w.printer.name + ": abhi jawab nahi aaya / no answer yet", "");
          return false;
        });
        page.showCards();
        if (pending.length) setTimeout(poll, TEST_POLL_MS);
        else settleTestHeading(printed, failed);
      });
    })();
  }

  // The heading takes the colour of what happened: green only when every printer printed.
  function settleTestHeading(printed, failed) {
    if (!printed && !failed) return;
    if (!failed) page.showMessage("m3", "ok", "Test page chhap gaya.", "The test page printed.");
    else if (!printed) page.showMessage("m3", "err", "Test page print nahi hua.", "The test page did not print.");
    else page.showMessage("m3", "warn", "Kuch printer par test page print nahi hua.",
      "The test page did not print on every printer.");
    page.reveal($("test-results"));
  }

  function testPrint() {
    var button = $("test-btn");
    var before = [];
    page.setBusy(button, "Bhej rahe hain... / Sending...");
    $("test-results").textContent = "";
    page.readReports()
      .then(function (reports) {
        before = reports.slice();
        // The agent restarts only once the receipt it is printing is out, so
        // that receipt is never printed twice; that can take a moment.
        page.showMessage("m3", "info", "Jo bill chhap raha hai, uske poora hone ka intezaar...",
          "Waiting for the receipt that is printing...");
        return page.invoke("printer_restart", {});
      })
      .then(function () {
        return page.invoke("printer_test", {});
      })
      .then(function (result) {
        // The agent's own lines are not for the cashier: each printer gets a line of its own below.
        page.showMessage("m3", "info", "Test page bhej diya. Printer check karein.", "Test page sent. Check the printer.");
        page.showDone();
        watchTest(result ? String(result) : "", before);
        page.reveal($("test-results"));
      }, function (err) {
        page.showError("m3", err);
      })
      .then(function () {
        page.restore(button);
      });
  }

  // A card's "Test": a test page on that printer alone, its outcome on the
  // card's message line as the window's test follows each printer.
  function testOnePrinter(printer, button, line) {
    var before = [];
    page.setBusy(button, "Bhej rahe hain... / Sending...");
    page.readReports()
      .then(function (reports) {
        before = reports;
        return page.invoke("printer_test", { printer: String(printer.id) });
      })
      .then(function () {
        page.restore(button);
        page.showMessage(line(), "info", "Test page bhej diya. Printer check karein.", "Test page sent. Check the printer.");
        var old = page.reportFor(printer, before);
        var after = old ? old.job_id : 0;
        var deadline = Date.now() + TEST_LIMIT_MS;
        (function poll() {
          page.readReports().then(function (reports) {
            var r = page.reportFor(printer, reports);
            if (r && r.job_id > after) {
              if (r.outcome === "printed") page.showMessage(line(), "ok", "Test page chhap gaya.", "The test page printed.");
              else page.showMessage(line(), "err", "Test page print nahi hua: " + r.outcome_hi,
                "The test page did not print: " + r.outcome_en);
              page.showCards();
            } else if (Date.now() < deadline) {
              setTimeout(poll, TEST_POLL_MS);
            } else {
              page.showMessage(line(), "err", "Test page: abhi jawab nahi aaya.", "Test page: no answer yet.");
            }
          });
        })();
      }, function (err) {
        page.showError(line(), err);
        page.restore(button);
      });
  }

  function wireTestPrint() {
    $("test-btn").addEventListener("click", testPrint);
  }

  page.wireTestPrint = wireTestPrint;
  page.testOnePrinter = testOnePrinter;
})(window.printerPage = window.printerPage || {});
