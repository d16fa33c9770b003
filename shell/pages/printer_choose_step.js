// Step 2: choosing the receipt printer (a system queue or a network address)
// and saving it for auto-print; "Replace" on a card comes here too.
(function (page) {
  "use strict";

  var $ = page.$;
  var LAN = "__lan__";

  // The printer being replaced (from its "Replace" button), until the new one is saved.
  var replacing = null;

  // "Mac", "system" or "Windows", for the label of the default printer.
  function osName() {
    var platform = String(navigator.platform || "").toLowerCase();
    if (platform.indexOf("mac") >= 0) return "Mac";
    if (platform.indexOf("linux") >= 0) return "system";
    return "Windows";
  }

  function isLanChosen() {
    return $("printer").value === LAN;
  }

  function updateLanBox() {
    $("lan-box").hidden = !isLanChosen();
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
      page.enableStep("s3");
      page.showDone();
    }
    page.showCards();
    page.showSetupFold();
  }

  function loadPrinters() {
    page.showMessage("m2", "", "Printers dhoondh rahe hain...", "Looking for printers...");
    return page.readListing().then(function (listing) {
      var select = $("printer");
      var installed = Array.isArray(listing.installed) ? listing.installed : [];
      select.textContent = "";
      installed.forEach(function (name) {
        var option = addOption(select, name, name);
        if (name === listing["default"]) {
          option.textContent = name + "  (" + osName() + " default)";
          option.selected = true;
        }
      });
      var lan = addOption(select, LAN, "Add LAN / WiFi printer (IP address)");
      if (!installed.length) lan.selected = true;
      updateLanBox();
      showRegistered(listing.registered);
      page.showUsb(listing.usb);
      page.clearMessage("m2");
      page.keepRefreshing();
    }, function (err) {
      page.showError("m2", err);
    });
  }

  function paperChosen() {
    var checked = document.querySelector("input[name=paper]:checked");
    return Number(checked ? checked.value : 80);
  }

  // "192.168.1.50" and "192.168.1.50:9100" are one printer; another port is another.
  function lanAddress(address) {
    return address.indexOf(":") >= 0 ? address : address + ":9100";
  }

  // Saved already, for auto-print: a printer registered with auto-print off
  // is registered again, or it would never print an invoice.
  function isDuplicate(lan, target) {
    return page.registeredPrinters().some(function (p) {
      var address = String(p.address || "");
      if (p.auto_print !== true) return false;
      if (lan) return p.type === "lan" && lanAddress(address) === lanAddress(target);
      return p.type !== "lan" && address === target;
    });
  }

  // A network printer's address is checked first; where nothing answers it is
  // saved only when the user says so. Resolves true to go on with the save.
  function confirmAddress(target) {
    return page.invoke("printer_check_address", { target: target }).then(function (check) {
      if (!check || check.reachable !== false) return true;
      return page.ask("m2", check.hindi, check.english, "Phir bhi save karein / Save anyway",
        "Address badlein / Change address");
    }, function (err) {
      page.showMessage("m2", "err", "Printer ka IP address likhein, jaise 192.168.1.50 ya 192.168.1.50:9100.",
        "Enter the printer's IP address, for example 192.168.1.50 or 192.168.1.50:9100.", page.errorText(err));
      return false;
    });
  }

  function savePrinter() {
    var lan = isLanChosen();
    var target = lan ? $("lan").value.trim() : $("printer").value;
    var paper = paperChosen();
    if (!target) {
      if (lan) page.showMessage("m2", "err", "Printer ka IP likhein.", "Enter the printer IP.");
      else page.showMessage("m2", "err", "Printer chunein.", "Choose a printer.");
      page.focusField(lan ? "lan" : "printer");
      return;
    }
    var duplicate = isDuplicate(lan, target);
    var button = $("save-btn");
    var old = replacing;
    page.setBusy(button, "Save ho raha hai... / Saving...");
    page.showMessage("m2", "", "Address check kar rahe hain...", "Checking the address...");
    (lan ? confirmAddress(target) : Promise.resolve(true))
      .then(function (go) {
        if (!go) {
          page.restore(button);
          page.focusField(lan ? "lan" : "printer");
          return;
        }
        page.showMessage("m2", "", "Save kar rahe hain...", "Saving printer...");
        var added = duplicate ? Promise.resolve("already registered")
          : page.invoke("printer_add", { kind: lan ? "lan" : "system", target: target, paper: paper,
            name: lan ? $("lan-name").value.trim() : "" });
        return added
          .then(function () {
            // The replaced printer stays registered, without auto-print, so invoices print once.
            if (!old || duplicate) return "";
            return page.invoke("printer_stop_auto", { printer: String(old.id) });
          })
          .then(function (stopped) {
            replacing = null;
            return page.invoke("printer_restart", {}).then(function () { return stopped; });
          })
          .then(function (stopped) {
            var hindi = "Printer save ho gaya. Naye bill ab auto print honge.";
            var english = "Printer saved. New invoices will print automatically.";
            if (stopped) {
              hindi += " " + old.name + " par auto-print band kar diya.";
              english += " Auto-print is off for " + old.name + ".";
            }
            page.enableStep("s3");
            page.showDone();
            return loadPrinters().then(function () {
              page.showMessage("m2", "ok", hindi, english);
            });
          });
      })
      .catch(function (err) {
        page.showError("m2", err);
        page.restore(button);
        page.focusField(lan ? "lan" : "printer");
      })
      .then(function () {
        page.restore(button);
      });
  }

  // "Replace": the user types the new address and saves; the old printer's auto-print then stops.
  function startReplacing(printer) {
    replacing = { id: printer.id, name: printer.name };
    $("setup").open = true;
    $("printer").value = LAN;
    updateLanBox();
    $("lan").value = "";
    page.showMessage("m2", "", printer.name + " ki jagah naya address likhein aur save karein.",
      "Type the new address for " + printer.name + " and save.");
    page.focusField("lan");
  }

  // Enter in a field of the printer step saves, as the button does.
  function saveOnEnter(event) {
    if (event.key !== "Enter" || $("save-btn").disabled) return;
    event.preventDefault();
    savePrinter();
  }

  function wireChooseStep() {
    $("printer").addEventListener("change", function () {
      updateLanBox();
      if (isLanChosen()) page.focusField("lan");
    });
    $("lan").addEventListener("keydown", saveOnEnter);
    $("lan-name").addEventListener("keydown", saveOnEnter);
    $("printer").addEventListener("keydown", saveOnEnter);
    $("save-btn").addEventListener("click", savePrinter);
  }

  page.isLanChosen = isLanChosen;
  page.loadPrinters = loadPrinters;
  page.paperChosen = paperChosen;
  page.startReplacing = startReplacing;
  page.wireChooseStep = wireChooseStep;
})(window.printerPage = window.printerPage || {});
