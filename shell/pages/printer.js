// Printer setup page: pair this PC with the store, pick the receipt printer,
// print a test page. Everything goes through the shell's printer commands; the
// page keeps nothing but the last printer listing, and never the password.
(function () {
  "use strict";

  var LAN = "__lan__";
  var lastListing = null;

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
    button.textContent = label || "Please wait...";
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
      clearMessage("m2");
    }, function (err) {
      showError("m2", err);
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
    setBusy(button, "Connecting...");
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
    setBusy(button, "Saving...");
    showMessage("m2", "", "Save kar rahe hain...", "Saving printer...");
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
          showMessage("m2", "ok", hindi, english);
        });
      })
      .catch(function (err) {
        showError("m2", err);
      })
      .then(function () {
        restore(button);
      });
  }

  function testPrint() {
    var button = $("test-btn");
    setBusy(button, "Sending...");
    invoke("printer_restart", {})
      .then(function () {
        return invoke("printer_test", {});
      })
      .then(function (result) {
        showMessage("m3", "ok", "Test page bhej diya. Printer check karein.",
          "Test page sent. Check the printer. " + (result ? String(result) : ""));
        $("done").hidden = false;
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
  start();
})();
