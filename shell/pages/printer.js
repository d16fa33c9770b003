// Printer setup page: pair this PC with the store, pick the receipt printer,
// print a test page. Everything goes through the shell's printer commands; the
// page keeps nothing but the last printer listing, and never the password.
(function () {
  "use strict";

  var LAN = "__lan__";
  var lastListing = null;
  var lastReports = [];         // the printers' latest outcomes (printer_report)
  var REFRESH_MS = 3000;        // how often the printers' status is read while the window is open
  var TEST_POLL_MS = 1000;
  var TEST_LIMIT_MS = 20000;    // a test page with no outcome by then reads "no answer yet"
  var refreshing = false;

  function $(id) {
    return document.getElementById(id);
  }

  function invoke(command, args) {
    var call = window.__KASSORA_INVOKE;
    if (typeof call !== "function") return Promise.reject(new Error("Printer commands are not available here."));
    return call(command, args || {});
  }

  // "Mac", "system" or "Windows", for the label of the default printer.
  function osName() {
    var platform = String(navigator.platform || "").toLowerCase();
    if (platform.indexOf("mac") >= 0) return "Mac";
    if (platform.indexOf("linux") >= 0) return "system";
    return "Windows";
  }

  // A status line shows a Hindi line and, below it, the English line.
  function showMessage(id, kind, hindi, english) {
    var line = $(id);
    line.className = kind ? "msg " + kind : "msg";
    line.textContent = hindi || "";
    if (english) {
      var en = document.createElement("span");
      en.className = "en";
      en.textContent = english;
      line.appendChild(en);
    }
  }

  function clearMessage(id) {
    showMessage(id, "", "", "");
  }

  function errorText(err) {
    if (err && err.message) return String(err.message);
    if (err) return String(err);
    return "";
  }

  // Turns an error from the shell or the agent into a message pair for shop staff.
  // An unreachable server is recognised first: the agent reports every failed
  // pairing as "login failed: ...", and a lost connection is not a wrong password.
  function friendly(err) {
    var text = errorText(err);
    if (/no such host|dial tcp|connection refused|timeout|timed out|network|unreachable|tls|ssl|could not resolve|couldn't connect|failed to connect/i.test(text)) {
      return ["Server se connect nahi hua. Internet check karein.",
        "Could not reach the server. Check the internet. (" + text + ")"];
    }
    if (/unauthori[sz]ed|login failed|invalid credentials|401/i.test(text)) {
      return ["Username ya password galat hai.", "Wrong username or password."];
    }
    if (/forbidden|permission|403/i.test(text)) {
      return ["Is user ko permission nahi hai (store admin ya store_edit chahiye).",
        "This user needs store admin or store_edit permission."];
    }
    if (/agent not found/i.test(text)) {
      return ["Printer agent nahi mila. Tillwise dobara install karein.", text];
    }
    return ["Kuch galat hua.", text];
  }

  function showError(id, err) {
    var pair = friendly(err);
    showMessage(id, "err", pair[0], pair[1]);
  }

  function setBusy(button, label) {
    button.dataset.label = button.textContent;
    button.disabled = true;
    button.textContent = label || "Please wait... / Ruk jaiye...";
  }

  function restore(button) {
    if (button.dataset.label !== undefined) button.textContent = button.dataset.label;
    delete button.dataset.label;
    button.disabled = false;
  }

  function enableStep(id) {
    $(id).setAttribute("aria-disabled", "false");
  }

  function showPaired(status) {
    $("paired").hidden = false;
    $("pair-form").hidden = true;
    $("paired-text").textContent =
      "Connected: " + (status.store || "store") + " / station " + (status.station || "-");
    enableStep("s2");
  }

  function updateLanBox() {
    $("lan-box").hidden = $("printer").value !== LAN;
  }

  function addOption(select, value, text) {
    var option = document.createElement("option");
    option.value = value;
    option.textContent = text;
    select.appendChild(option);
    return option;
  }

  function showRegistered(registered) {
    var parts = [];
    (registered || []).forEach(function (p) {
      parts.push(p.name + " (" + p.type + ", " + p.paper_mm + "mm" + (p.auto_print === true ? ", auto" : "") + ")");
    });
    $("reg").textContent = parts.length ? "Already added: " + parts.join(", ") : "";
    if (parts.length) enableStep("s3");
    showStates();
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

  function clockTime(time) {
    var date = new Date(time);
    if (isNaN(date.getTime())) return "";
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return two(date.getHours()) + ":" + two(date.getMinutes());
  }

  // "Counter: Ready / Taiyaar; last print 11:30: Printed / Chhap gaya"
  function stateText(printer, report) {
    if (!report) return printer.name + ": no print yet / abhi tak koi print nahi";
    var text = printer.name + ": ";
    if (report.condition || report.outcome !== "printed") text += report.condition_en + " / " + report.condition_hi + "; ";
    return text + "last print " + clockTime(report.time) + ": " + report.outcome_en + " / " + report.outcome_hi;
  }

  // The registered printers of this station, each with its last known status.
  function showStates() {
    var list = $("states");
    list.textContent = "";
    var registered = (lastListing && Array.isArray(lastListing.registered)) ? lastListing.registered : [];
    registered.forEach(function (p) {
      var report = reportFor(p, lastReports);
      var item = document.createElement("li");
      item.className = report ? (report.outcome === "printed" ? "ok" : "err") : "";
      item.textContent = stateText(p, report);
      list.appendChild(item);
    });
  }

  function readReports() {
    return invoke("printer_report", {}).then(function (reports) {
      lastReports = Array.isArray(reports) ? reports : [];
      return lastReports;
    }, function () {
      return lastReports;
    });
  }

  function keepRefreshing() {
    if (refreshing) return;
    refreshing = true;
    (function tick() {
      readReports().then(function () {
        showStates();
        setTimeout(tick, REFRESH_MS);
      });
    })();
  }

  function loadPrinters() {
    showMessage("m2", "", "Printers dhoondh rahe hain...", "Looking for printers...");
    return invoke("printer_list", {}).then(function (listing) {
      lastListing = listing || {};
      var select = $("printer");
      var installed = Array.isArray(lastListing.installed) ? lastListing.installed : [];
      select.textContent = "";
      installed.forEach(function (name) {
        var option = addOption(select, name, name);
        if (name === lastListing["default"]) {
          option.textContent = name + "  (" + osName() + " default)";
          option.selected = true;
        }
      });
      var lan = addOption(select, LAN, "Add LAN / WiFi printer (IP address)");
      if (!installed.length) lan.selected = true;
      updateLanBox();
      showRegistered(lastListing.registered);
      showUsb(lastListing.usb);
      clearMessage("m2");
      keepRefreshing();
    }, function (err) {
      showError("m2", err);
    });
  }

  function paperChosen() {
    var checked = document.querySelector("input[name=paper]:checked");
    return Number(checked ? checked.value : 80);
  }

  // USB printers that CUPS sees but that have no raw queue yet: one row each,
  // set up with one click (a raw queue, registered for auto-print).
  function showUsb(usb) {
    var list = $("usb");
    list.textContent = "";
    (Array.isArray(usb) ? usb : []).forEach(function (p) {
      var make = String(p.make || "");
      var model = String(p.model || "");
      var name = (make && model.indexOf(make) !== 0 ? make + " " + model : model) || String(p.device_uri);
      var row = document.createElement("li");
      var label = document.createElement("span");
      label.textContent = name + (p.receipt ? " (receipt printer)" : "") + ": not set up yet / abhi set up nahi";
      row.appendChild(label);
      if (p.driver_queue) {
        var warning = document.createElement("span");
        warning.className = "en";
        warning.textContent = "Queue " + p.driver_queue + " uses a driver: receipts may print garbled. " +
          "Set up adds a raw queue beside it.";
        row.appendChild(warning);
      }
      var button = document.createElement("button");
      button.type = "button";
      button.className = "secondary usb-setup";
      button.textContent = "Set up / Set up karein";
      button.addEventListener("click", function () { setUpUsb(p, button); });
      row.appendChild(button);
      list.appendChild(row);
    });
    list.hidden = !list.firstChild;
  }

  function setUpUsb(printer, button) {
    setBusy(button, "Setting up... / Set up ho raha hai...");
    showMessage("m2", "", "USB printer set up kar rahe hain...", "Setting up the USB printer...");
    invoke("printer_add", { kind: "usb", target: String(printer.device_uri), paper: paperChosen() })
      .then(function () {
        return invoke("printer_restart", {});
      })
      .then(function () {
        enableStep("s3");
        $("done").hidden = false;
        return loadPrinters();
      })
      .then(function () {
        showMessage("m2", "ok", "USB printer set up ho gaya. Naye bill ab auto print honge.",
          "USB printer set up. New invoices will print automatically.");
      })
      .catch(function (err) {
        showError("m2", err);
      })
      .then(function () {
        restore(button);
      });
  }

  function saveSupportReport() {
    var button = $("report-btn");
    setBusy(button, "Saving... / Save ho raha hai...");
    invoke("printer_support_report", {})
      .then(function (saved) {
        var path = saved && saved.path ? String(saved.path) : "";
        showMessage("m4", "ok", "Support report save ho gaya: " + path, "Support report saved: " + path);
      }, function (err) {
        showMessage("m4", "err", "Support report save nahi hua.", errorText(err));
      })
      .then(function () {
        restore(button);
      });
  }

  function start() {
    invoke("printer_status", {}).then(function (status) {
      $("station").value = status.station || status.pc_name || "";
      if (!status.agent_found) {
        showError("m1", "agent not found");
        return;
      }
      if (status.configured) {
        showPaired(status);
        loadPrinters();
      }
    }, function (err) {
      showError("m1", err);
    });
  }

  function connect(event) {
    event.preventDefault();
    var button = $("pair-btn");
    var password = $("password");
    setBusy(button, "Connecting... / Jod rahe hain...");
    showMessage("m1", "", "Jod rahe hain...", "Connecting to Tillwise...");
    invoke("printer_pair", { user: $("user").value, password: password.value, station: $("station").value })
      .then(function () {
        password.value = "";
        return invoke("printer_status", {}).then(function (status) {
          showPaired(status);
          showMessage("m1", "ok", "Jud gaya! Ye PC ab print station hai.", "Connected. This PC is now a print station.");
          loadPrinters();
        });
      })
      .catch(function (err) {
        password.value = "";
        showError("m1", err);
      })
      .then(function () {
        restore(button);
      });
  }

  function isDuplicate(lan, target) {
    var registered = (lastListing && Array.isArray(lastListing.registered)) ? lastListing.registered : [];
    var host = target.split(":")[0];
    return registered.some(function (p) {
      var address = String(p.address || "");
      if (lan) return p.type === "lan" && address.split(":")[0] === host;
      return p.type !== "lan" && address === target;
    });
  }

  function savePrinter() {
    var lan = $("printer").value === LAN;
    var target = lan ? $("lan").value.trim() : $("printer").value;
    var checked = document.querySelector("input[name=paper]:checked");
    var paper = Number(checked ? checked.value : 80);
    if (!target) {
      if (lan) showMessage("m2", "err", "Printer ka IP likhein.", "Enter the printer IP.");
      else showMessage("m2", "err", "Printer chunein.", "Choose a printer.");
      return;
    }
    var duplicate = isDuplicate(lan, target);
    var button = $("save-btn");
    setBusy(button, "Saving... / Save ho raha hai...");
    showMessage("m2", "", "Save kar rahe hain...", "Saving printer...");
    // Whether anything answers at a network printer's address, asked beside the save.
    var checked = lan ? invoke("printer_check_address", { target: target }).catch(function () { return null; })
      : Promise.resolve(null);
    var added = duplicate ? Promise.resolve("already registered")
      : invoke("printer_add", { kind: lan ? "lan" : "system", target: target, paper: paper });
    added
      .then(function () {
        return invoke("printer_restart", {});
      })
      .then(function () {
        var hindi = "Printer save ho gaya. Naye bill ab auto print honge.";
        var english = "Printer saved. New invoices will print automatically.";
        showMessage("m2", "ok", hindi, english);
        enableStep("s3");
        $("done").hidden = false;
        return loadPrinters().then(function () {
          return checked;
        }).then(function (check) {
          if (check && check.reachable === false) showMessage("m2", "err", check.hindi, check.english);
          else showMessage("m2", "ok", hindi, english);
        });
      })
      .catch(function (err) {
        showError("m2", err);
      })
      .then(function () {
        restore(button);
      });
  }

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
    var pending = queuedPrinters(result).map(function (p) {
      var old = reportFor(p, before);
      var item = document.createElement("li");
      item.textContent = p.name + ": printing\u2026 / chhap raha hai\u2026";
      list.appendChild(item);
      return { printer: p, after: old ? old.job_id : 0, item: item };
    });
    var deadline = Date.now() + TEST_LIMIT_MS;
    (function poll() {
      if (!pending.length) return;
      readReports().then(function (reports) {
        pending = pending.filter(function (w) {
          var r = reportFor(w.printer, reports);
          if (r && r.job_id > w.after) {
            w.item.className = r.outcome === "printed" ? "ok" : "err";
            w.item.textContent = w.printer.name + ": " + r.outcome_en + " / " + r.outcome_hi;
            return false;
          }
          if (Date.now() < deadline) return true;
          w.item.className = "err";
          w.item.textContent = w.printer.name + ": no answer yet / abhi jawab nahi aaya";
          return false;
        });
        showStates();
        if (pending.length) setTimeout(poll, TEST_POLL_MS);
      });
    })();
  }

  function testPrint() {
    var button = $("test-btn");
    var before = [];
    setBusy(button, "Sending... / Bhej rahe hain...");
    $("test-results").textContent = "";
    readReports()
      .then(function (reports) {
        before = reports.slice();
        return invoke("printer_restart", {});
      })
      .then(function () {
        return invoke("printer_test", {});
      })
      .then(function (result) {
        showMessage("m3", "ok", "Test page bhej diya. Printer check karein.",
          "Test page sent. Check the printer. " + (result ? String(result) : ""));
        $("done").hidden = false;
        watchTest(result ? String(result) : "", before);
      }, function (err) {
        showError("m3", err);
      })
      .then(function () {
        restore(button);
      });
  }

  function close() {
    invoke("printer_close", {}).catch(function () {});
  }

  $("pair-form").addEventListener("submit", connect);
  $("change").addEventListener("click", function () {
    $("pair-form").hidden = false;
    $("paired").hidden = true;
  });
  $("printer").addEventListener("change", updateLanBox);
  $("save-btn").addEventListener("click", savePrinter);
  $("test-btn").addEventListener("click", testPrint);
  $("skip").addEventListener("click", close);
  $("done").addEventListener("click", close);
  $("report-btn").addEventListener("click", saveSupportReport);
  start();
})();
