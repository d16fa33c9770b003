// Printer setup page: pair this PC with the store, pick the receipt printer,
// print a test page. Once the PC is set up it opens on the printers' panel
// (their state, held receipts, recent prints) with the setup steps folded
// under "Change setup". Everything goes through the shell's printer commands;
// the page keeps nothing but the last printer listing, and never the password.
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

  // Brings an outcome to where the eye is: the window may be scrolled elsewhere.
  function reveal(element) {
    if (element && element.scrollIntoView) element.scrollIntoView({ block: "nearest" });
  }

  // A status line shows a Hindi line and, below it, the English line; the
  // technical text, when there is one, goes to a small "details" line.
  function showMessage(id, kind, hindi, english, details) {
    var line = $(id);
    line.className = kind ? "msg " + kind : "msg";
    line.textContent = hindi || "";
    if (english) {
      var en = document.createElement("span");
      en.className = "en";
      en.textContent = english;
      line.appendChild(en);
    }
    if (details) {
      var small = document.createElement("small");
      small.className = "details";
      small.textContent = "Details: " + details;
      line.appendChild(small);
    }
    if (hindi || english) reveal(line);
  }

  function clearMessage(id) {
    showMessage(id, "", "", "");
  }

  function errorText(err) {
    if (err && err.message) return String(err.message);
    if (err) return String(err);
    return "";
  }

  // Turns an error from the shell or the agent into plain words for shop staff
  // [hindi, english, details, kind]; the technical text only ever goes to the
  // details line. `kind` names what the user should correct ("server",
  // "password", ...). The service manager is recognised first: its failures
  // quote the bus and its sockets. An unreachable server comes before a wrong
  // password: the agent reports every failed pairing as "login failed: ...",
  // and a lost connection is not a wrong password.
  function friendly(err) {
    var text = errorText(err);
    if (/systemctl|daemon-reload|launchctl|service manager|user bus|DBUS_SESSION|XDG_RUNTIME_DIR/i.test(text)) {
      return ["Agent login par start nahi ho sakta: system ka service manager nahi chal raha.",
        "The agent cannot start at login: the system's service manager is not running.", text, "service"];
    }
    if (/no such host|connection refused|timeout|timed out|network|unreachable|tls|ssl|could not resolve|couldn't connect|failed to connect|cannot reach|not reached/i.test(text)) {
      return ["Server se connect nahi hua. Internet check karein.",
        "Could not reach the server. Check the internet.", text, "server"];
    }
    if (/unauthori[sz]ed|login failed|invalid credentials|401/i.test(text)) {
      return ["Username ya password galat hai.", "Wrong username or password.", "", "password"];
    }
    if (/forbidden|permission|403/i.test(text)) {
      return ["Is user ko permission nahi hai (store admin ya store_edit chahiye).",
        "This user needs store admin or store_edit permission.", "", "user"];
    }
    if (/agent not found/i.test(text)) {
      return ["Printer agent nahi mila. Tillwise dobara install karein.",
        "The printer agent is missing. Install Tillwise again.", "", "agent"];
    }
    return ["Kuch galat hua.", "Something went wrong.", text, ""];
  }

  function showError(id, err) {
    var words = friendly(err);
    showMessage(id, "err", words[0], words[1], words[2]);
    return words[3];
  }

  function focusField(id) {
    var field = $(id);
    if (field && !field.disabled && !field.hidden) field.focus();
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

  // A greyed step is inert: its fields cannot be focused, typed in or pressed.
  function setStep(id, enabled) {
    var step = $(id);
    step.setAttribute("aria-disabled", enabled ? "false" : "true");
    step.inert = !enabled;
    Array.prototype.forEach.call(step.querySelectorAll("input, select, button"), function (control) {
      if (!enabled) control.disabled = true;
      else if (control.dataset.label === undefined) control.disabled = false;  // a busy button stays busy
    });
  }

  function enableStep(id) {
    setStep(id, true);
  }

  // Once a printer is saved the setup is complete: "Done" replaces "Skip for now".
  function showDone() {
    $("done").hidden = false;
    $("skip").hidden = true;
  }

  // The first field of the step the user is at; with the setup folded, the
  // panel's first held receipt, else the test print.
  function focusCurrentStep() {
    if (!$("setup").open) {
      var held = document.querySelector("#held button");
      if (held) held.focus();
      else if (!$("test-btn").disabled) focusField("test-btn");
      else $("setup").querySelector("summary").focus();
    } else if (!$("pair-form").hidden) {
      focusField($("user").value ? ($("password").value ? "pair-btn" : "password") : "user");
    } else if ($("s2").getAttribute("aria-disabled") === "false" && !$("reg").textContent) {
      focusField($("printer").value === LAN ? "lan" : "printer");
    } else if ($("s3").getAttribute("aria-disabled") === "false") {
      focusField("test-btn");
    }
  }

  function showPaired(status) {
    $("paired").hidden = false;
    $("pair-form").hidden = true;
    $("checking").hidden = true;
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
    if (parts.length) {
      enableStep("s3");
      showDone();
    }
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

  // A printer's line: the plain words, and below them the agent's own text when it failed.
  function fillLine(item, kind, text, details) {
    item.className = kind;
    item.textContent = text;
    if (details) {
      var small = document.createElement("small");
      small.className = "details";
      small.textContent = "Details: " + details;
      item.appendChild(small);
    }
  }

  function actionButton(label, act, className) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = className || "link";
    button.textContent = label;
    button.addEventListener("click", function () { act(button); });
    return button;
  }

  // The registered printers of this station, each with its last known status
  // and what can be done to it. The list is drawn again only when it changed,
  // so a refresh does not take the keyboard focus from its buttons.
  var shownStates = "";
  function showStates() {
    var list = $("states");
    var registered = (lastListing && Array.isArray(lastListing.registered)) ? lastListing.registered : [];
    $("panel").hidden = !registered.length;
    var drawn = JSON.stringify([registered, registered.map(function (p) { return reportFor(p, lastReports); })]);
    if (drawn === shownStates && list.children.length === registered.length) return;
    shownStates = drawn;
    list.textContent = "";
    registered.forEach(function (p) {
      var report = reportFor(p, lastReports);
      var item = document.createElement("li");
      var fault = report && ["out of paper", "cover open", "offline", "error"].indexOf(report.condition) >= 0;
      fillLine(item, report ? (report.outcome === "printed" && !fault ? "ok" : "err") : "", stateText(p, report),
        report ? report.details : "");
      var actions = document.createElement("span");
      actions.className = "printer-actions";
      if (p.type === "lan") {
        actions.appendChild(actionButton("Replace / Badlein", function () { startReplacing(p); }));
      }
      if (p.auto_print === true) {
        actions.appendChild(actionButton("Stop auto-print / Auto-print band karein", function (button) {
          stopAutoPrint(p, button);
        }));
      }
      item.appendChild(actions);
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
        return readReceipts();
      }).then(function () {
        setTimeout(tick, REFRESH_MS);
      });
    })();
  }

  // The receipts the printers hold (with Print now and Discard) and the last
  // jobs, from the agent; a failed read leaves the lists as they were.
  function readReceipts() {
    return invoke("printer_recent", {}).then(showReceipts, function () {});
  }

  function heldRow(h) {
    var row = document.createElement("li");
    row.className = "held";
    var text = document.createElement("span");
    text.textContent = String(h.label || "job " + h.job_id) + " \u2013 " + String(h.printer || h.address || "") +
      ": " + String(h.cause_hi || h.cause || "") + " / " + String(h.cause_en || h.cause || "") +
      " (ruka hua / held)";
    row.appendChild(text);
    row.appendChild(actionButton("Print now / Abhi print karein", function (button) {
      heldAction(button, "printer_print_held", {});
    }, "secondary held-print"));
    row.appendChild(actionButton("Discard / Hata dein", function (button) {
      heldAction(button, "printer_discard_held", { job: String(h.job_id) });
    }, "link held-discard"));
    return row;
  }

  function heldAction(button, command, args) {
    setBusy(button);
    invoke(command, args).then(function (said) {
      showMessage("m5", "ok", "", String(said || "OK"));
    }, function (err) {
      showError("m5", err);
    }).then(function () {
      restore(button);
      return readReceipts();
    });
  }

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

  var shownHeld = false;  // whether held receipts were listed at the last read
  function showReceipts(data) {
    var held = Array.isArray(data && data.held) ? data.held : [];
    var recent = Array.isArray(data && data.recent) ? data.recent : [];
    var heldList = $("held");
    heldList.textContent = "";
    held.forEach(function (h) { heldList.appendChild(heldRow(h)); });
    var recentList = $("recent");
    recentList.textContent = "";
    recent.forEach(function (r) { recentList.appendChild(recentRow(r)); });
    $("receipts").hidden = !held.length && !recent.length;
    $("held-box").hidden = !held.length;
    if (held.length && !shownHeld) reveal(heldList);
    shownHeld = held.length > 0;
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
      focusCurrentStep();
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
      row.appendChild(actionButton("Set up / Set up karein", function (button) { setUpUsb(p, button); },
        "secondary usb-setup"));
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

  // A PC that is set up opens on its printers: the setup steps fold away.
  function foldSetupWhenDone() {
    var registered = (lastListing && Array.isArray(lastListing.registered)) ? lastListing.registered : [];
    if (!registered.length) return;
    $("setup").open = false;
    focusCurrentStep();
  }

  function showPairForm() {
    $("setup").open = true;
    $("pair-form").hidden = false;
    $("paired").hidden = true;
    $("checking").hidden = true;
  }

  function start() {
    invoke("printer_status", {}).then(function (status) {
      $("station").value = status.station || status.pc_name || "";
      if (!status.agent_found) {
        showPairForm();
        showError("m1", "agent not found");
        return;
      }
      if (status.configured) {
        showPaired(status);
        loadPrinters().then(foldSetupWhenDone);
      } else {
        showPairForm();
        focusCurrentStep();
      }
    }, function (err) {
      showPairForm();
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
        var wrong = showError("m1", err);
        restore(button);
        focusField(wrong === "user" ? "user" : "password");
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

  // Asks under message `id` with two buttons; resolves true for `yes`. The
  // question replaces any earlier one.
  function ask(id, hindi, english, yes, no) {
    showMessage(id, "err", hindi, english);
    return new Promise(function (resolve) {
      var box = document.createElement("span");
      box.className = "ask";
      [[yes, true], [no, false]].forEach(function (choice) {
        var button = document.createElement("button");
        button.type = "button";
        button.className = choice[1] ? "" : "secondary";
        button.textContent = choice[0];
        button.addEventListener("click", function () {
          box.remove();
          resolve(choice[1]);
        });
        box.appendChild(button);
      });
      $(id).appendChild(box);
      box.firstChild.focus();
      reveal(box);
    });
  }

  // A network printer's address is checked first; where nothing answers it is
  // saved only when the user says so. Resolves true to go on with the save.
  function confirmAddress(target) {
    return invoke("printer_check_address", { target: target }).then(function (check) {
      if (!check || check.reachable !== false) return true;
      return ask("m2", check.hindi, check.english, "Save anyway / Phir bhi save karein",
        "Change address / Address badlein");
    }, function (err) {
      showMessage("m2", "err", "Printer ka IP address likhein, jaise 192.168.1.50 ya 192.168.1.50:9100.",
        "Enter the printer's IP address, for example 192.168.1.50 or 192.168.1.50:9100.", errorText(err));
      return false;
    });
  }

  // The printer being replaced (from its "Replace" button), until the new one is saved.
  var replacing = null;

  function savePrinter() {
    var lan = $("printer").value === LAN;
    var target = lan ? $("lan").value.trim() : $("printer").value;
    var checked = document.querySelector("input[name=paper]:checked");
    var paper = Number(checked ? checked.value : 80);
    if (!target) {
      if (lan) showMessage("m2", "err", "Printer ka IP likhein.", "Enter the printer IP.");
      else showMessage("m2", "err", "Printer chunein.", "Choose a printer.");
      focusField(lan ? "lan" : "printer");
      return;
    }
    var duplicate = isDuplicate(lan, target);
    var button = $("save-btn");
    var old = replacing;
    setBusy(button, "Saving... / Save ho raha hai...");
    showMessage("m2", "", "Address check kar rahe hain...", "Checking the address...");
    (lan ? confirmAddress(target) : Promise.resolve(true))
      .then(function (go) {
        if (!go) {
          restore(button);
          focusField(lan ? "lan" : "printer");
          return;
        }
        showMessage("m2", "", "Save kar rahe hain...", "Saving printer...");
        var added = duplicate ? Promise.resolve("already registered")
          : invoke("printer_add", { kind: lan ? "lan" : "system", target: target, paper: paper });
        return added
          .then(function () {
            // The replaced printer stays registered, without auto-print, so invoices print once.
            if (!old || duplicate) return "";
            return invoke("printer_stop_auto", { printer: String(old.id) });
          })
          .then(function (stopped) {
            replacing = null;
            return invoke("printer_restart", {}).then(function () { return stopped; });
          })
          .then(function (stopped) {
            var hindi = "Printer save ho gaya. Naye bill ab auto print honge.";
            var english = "Printer saved. New invoices will print automatically.";
            if (stopped) {
              hindi += " " + old.name + " par auto-print band kar diya.";
              english += " Auto-print is off for " + old.name + ".";
            }
            enableStep("s3");
            showDone();
            return loadPrinters().then(function () {
              showMessage("m2", "ok", hindi, english);
            });
          });
      })
      .catch(function (err) {
        showError("m2", err);
        restore(button);
        focusField(lan ? "lan" : "printer");
      })
      .then(function () {
        restore(button);
      });
  }

  // "Replace": the user types the new address and saves; the old printer's auto-print then stops.
  function startReplacing(printer) {
    replacing = { id: printer.id, name: printer.name };
    $("setup").open = true;
    $("printer").value = LAN;
    updateLanBox();
    $("lan").value = "";
    showMessage("m2", "", printer.name + " ki jagah naya address likhein aur save karein.",
      "Type the new address for " + printer.name + " and save.");
    focusField("lan");
  }

  function stopAutoPrint(printer, button) {
    setBusy(button, "Stopping... / Band ho raha hai...");
    invoke("printer_stop_auto", { printer: String(printer.id) })
      .then(function () {
        return loadPrinters().then(function () {
          showMessage("m6", "ok", printer.name + " par auto-print band hai.", "Auto-print is off for " + printer.name + ".");
        });
      }, function (err) {
        showError("m6", err);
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
    var printed = 0, failed = 0;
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
            if (r.outcome === "printed") printed++;
            else failed++;
            fillLine(w.item, r.outcome === "printed" ? "ok" : "err",
              w.printer.name + ": " + r.outcome_en + " / " + r.outcome_hi, r.outcome === "printed" ? "" : r.details);
            return false;
          }
          if (Date.now() < deadline) return true;
          failed++;
          fillLine(w.item, "err", w.printer.name + ": no answer yet / abhi jawab nahi aaya", "");
          return false;
        });
        showStates();
        if (pending.length) setTimeout(poll, TEST_POLL_MS);
        else settleTestHeading(printed, failed);
      });
    })();
  }

  // The heading takes the colour of what happened: green only when every printer printed.
  function settleTestHeading(printed, failed) {
    if (!printed && !failed) return;
    if (!failed) showMessage("m3", "ok", "Test page chhap gaya.", "The test page printed.");
    else if (!printed) showMessage("m3", "err", "Test page print nahi hua.", "The test page did not print.");
    else showMessage("m3", "warn", "Kuch printer par test page print nahi hua.",
      "The test page did not print on every printer.");
    reveal($("test-results"));
  }

  function testPrint() {
    var button = $("test-btn");
    var before = [];
    setBusy(button, "Sending... / Bhej rahe hain...");
    $("test-results").textContent = "";
    readReports()
      .then(function (reports) {
        before = reports.slice();
        // The agent restarts only once the receipt it is printing is out, so
        // that receipt is never printed twice; that can take a moment.
        showMessage("m3", "info", "Jo bill chhap raha hai, uske poora hone ka intezaar...",
          "Waiting for the receipt that is printing...");
        return invoke("printer_restart", {});
      })
      .then(function () {
        return invoke("printer_test", {});
      })
      .then(function (result) {
        // The agent's own lines are not for the cashier: each printer gets a line of its own below.
        showMessage("m3", "info", "Test page bhej diya. Printer check karein.", "Test page sent. Check the printer.");
        showDone();
        watchTest(result ? String(result) : "", before);
        reveal($("test-results"));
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

  // Enter in a field of the printer step saves, as the button does.
  function saveOnEnter(event) {
    if (event.key !== "Enter" || $("save-btn").disabled) return;
    event.preventDefault();
    savePrinter();
  }

  $("pair-form").addEventListener("submit", connect);
  $("change").addEventListener("click", function () {
    showPairForm();
    focusField("user");
  });
  $("printer").addEventListener("change", function () {
    updateLanBox();
    if ($("printer").value === LAN) focusField("lan");
  });
  $("lan").addEventListener("keydown", saveOnEnter);
  $("printer").addEventListener("keydown", saveOnEnter);
  $("save-btn").addEventListener("click", savePrinter);
  $("test-btn").addEventListener("click", testPrint);
  $("skip").addEventListener("click", close);
  $("done").addEventListener("click", close);
  $("report-btn").addEventListener("click", saveSupportReport);
  setStep("s2", false);
  setStep("s3", false);
  start();
})();
