// The printer page's calls to the shell's printer commands, and the answers
// the other parts of the page read again: the last printer listing and the
// printers' last reports. Nothing else of the agent's is kept, never the password.
(function (page) {
  "use strict";

  var last = { listing: null, reports: [], held: [], recent: [] };

  function invoke(command, args) {
    var call = window.__KASSORA_INVOKE;
    if (typeof call !== "function") return Promise.reject(new Error("Printer commands are not available here."));
    return call(command, args || {});
  }

  // The station's registered printers, from the last listing.
  function registeredPrinters() {
    return (last.listing && Array.isArray(last.listing.registered)) ? last.listing.registered : [];
  }

  // The USB printers without a raw queue, from the last listing.
  function usbPrinters() {
    return (last.listing && Array.isArray(last.listing.usb)) ? last.listing.usb : [];
  }

  // A registered printer whose CUPS queue is no longer on this PC (removed in
  // the system's settings); the listing's installed queues tell.
  function queueRemoved(printer) {
    var installed = last.listing && Array.isArray(last.listing.installed) ? last.listing.installed : null;
    return !!installed && printer.type !== "lan" && installed.indexOf(printer.address) < 0;
  }

  // The PC's printers and the station's registered ones; kept for the other parts.
  function readListing() {
    return invoke("printer_list", {}).then(function (listing) {
      last.listing = listing || {};
      return last.listing;
    });
  }

  // The printers' latest outcomes; a failed read answers the last ones.
  function readReports() {
    return invoke("printer_report", {}).then(function (reports) {
      last.reports = Array.isArray(reports) ? reports : [];
      return last.reports;
    }, function () {
      return last.reports;
    });
  }

  function lastReports() {
    return last.reports;
  }

  // The receipts the printers hold and the last jobs; a failed read keeps the last ones.
  function readRecent() {
    return invoke("printer_recent", {}).then(function (data) {
      last.held = Array.isArray(data && data.held) ? data.held : [];
      last.recent = Array.isArray(data && data.recent) ? data.recent : [];
      return last;
    }, function () {
      return last;
    });
  }

  function lastHeld() {
    return last.held;
  }

  function lastRecent() {
    return last.recent;
  }

  // What names one registered printer, here and in the agent's held list.
  function printerKey(printer) {
    return String(printer.type || "") + " " + String(printer.address || "");
  }

  // The report of a registered printer: by its id, else by type and address.
  function reportFor(printer, reports) {
    var found = null;
    (reports || []).forEach(function (r) {
      if (found) return;
      if (printer.id && r.printer_id === printer.id) found = r;
      else if (r.type === printer.type && r.address === printer.address) found = r;
    });
    return found;
  }

  page.invoke = invoke;
  page.registeredPrinters = registeredPrinters;
  page.usbPrinters = usbPrinters;
  page.queueRemoved = queueRemoved;
  page.readListing = readListing;
  page.readReports = readReports;
  page.lastReports = lastReports;
  page.reportFor = reportFor;
  page.readRecent = readRecent;
  page.lastHeld = lastHeld;
  page.lastRecent = lastRecent;
  page.printerKey = printerKey;
})(window.printerPage = window.printerPage || {});
