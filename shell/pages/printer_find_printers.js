// "Find printers on this network": the agent's search of this PC's networks
// (printer_find), a progress line while it runs, and one row per receipt
// printer found with a name field (the model when known) and "Set up", which
// registers it for auto-print at its address under that name. A printer the
// station has already is marked, and saving another name there renames it.
(function (page) {
  "use strict";

  var $ = page.$;

  function modelOf(p) {
    var make = String(p.make || "");
    var model = String(p.model || "");
    return make && model && model.indexOf(make) !== 0 ? make + " " + model : model;
  }

  function summary(listing, count) {
    var where = (listing.subnets || []).join(", ") || "this network";
    var how = " (" + Number(listing.connections || 0) + " addresses, " + Number(listing.seconds || 0).toFixed(1) + " s)";
    if (!count) {
      return ["Is network par koi printer nahi mila. Printer ka IP neeche likhein (printer ke self-test page par hota hai).",
        "No printer answered on " + where + how + ". Type its address below (it is on the printer's self-test page)."];
    }
    return [count + " receipt printer mile (" + where + ").",
      "Found " + count + " receipt printer" + (count > 1 ? "s" : "") + " on " + where + how + "."];
  }

  function showFound(listing) {
    var list = $("found");
    list.textContent = "";
    var printers = Array.isArray(listing.printers) ? listing.printers : [];
    printers.forEach(function (p) { list.appendChild(foundRow(p)); });
    list.hidden = !printers.length;
    var words = summary(listing, printers.length);
    page.showMessage("find-progress", printers.length ? "ok" : "", words[0], words[1]);
  }

  function foundRow(p) {
    var row = document.createElement("li");
    row.className = "found-printer";
    var address = String(p.address);
    var label = document.createElement("span");
    var model = modelOf(p);
    label.textContent = (model ? model + " at " : "") + address +
      (p.registered ? " - " + p.registered_name + " naam se jud chuka hai / added as " + p.registered_name : "");
    row.appendChild(label);
    var name = document.createElement("input");
    name.type = "text";
    name.className = "found-name";
    name.maxLength = 64;
    name.value = p.registered ? String(p.registered_name) : (model || "Printer " + address);
    name.setAttribute("aria-label", "Printer ka naam / Printer name (" + address + ")");
    row.appendChild(name);
    var text = p.registered ? "Naam badlein / Rename" : "Set up karein / Set up";
    row.appendChild(page.actionButton(text, function (button) { setUp(p, name, button); }, "secondary found-setup"));
    return row;
  }

  // Registers the printer (or, when the station has it, its new name) and
  // restarts the agent so that it prints there at once.
  function setUp(printer, nameField, button) {
    var name = nameField.value.trim();
    if (!name) {
      page.showMessage("m2", "err", "Printer ka naam likhein, jaise Counter.", "Enter a name for the printer, for example Counter.");
      nameField.focus();
      return;
    }
    page.setBusy(button, "Set up ho raha hai... / Setting up...");
    page.showMessage("m2", "", "Printer set up kar rahe hain...", "Setting up the printer...");
    var renaming = printer.registered === true;
    var saved = renaming
      ? page.invoke("printer_rename", { printer: String(printer.registered_id), name: name })
      : page.invoke("printer_add", { kind: "lan", target: String(printer.address), paper: page.paperChosen(), name: name });
    saved
      .then(function () {
        return page.invoke("printer_restart", {});
      })
      .then(function () {
        page.enableStep("s3");
        page.showDone();
        return page.loadPrinters();
      })
      .then(function () {
        markAdded(printer, nameField.parentNode);
        if (renaming) page.showMessage("m2", "ok", "Printer ka naam ab " + name + " hai.", "The printer is now named " + name + ".");
        else page.showMessage("m2", "ok", name + " set up ho gaya. Naye bill ab auto print honge.",
          name + " is set up. New invoices will print automatically.");
      })
      .catch(function (err) {
        page.showError("m2", err);
        nameField.focus();
      })
      .then(function () {
        page.restore(button);
      });
  }

  // The row of a printer just set up becomes that of an added one (its name
  // field now renames it), from the station's printers as the server lists them.
  function markAdded(printer, row) {
    var added = page.registeredPrinters().filter(function (r) {
      return r.type === "lan" && String(r.address) === String(printer.address);
    })[0];
    if (!added || !row || !row.parentNode) return;
    printer.registered = true;
    printer.registered_id = added.id;
    printer.registered_name = added.name;
    row.parentNode.replaceChild(foundRow(printer), row);
  }

  function findPrinters() {
    var button = $("find-btn");
    var started = Date.now();
    page.setBusy(button, "Dhoondh rahe hain... / Searching...");
    $("found").hidden = true;
    // The search takes a few seconds: the line says it is going on.
    function progress() {
      var seconds = Math.round((Date.now() - started) / 1000);
      page.showMessage("find-progress", "", "Is network par printer dhoondh rahe hain... " + seconds + " s",
        "Searching this network for receipt printers... " + seconds + " s");
    }
    progress();
    var ticking = setInterval(progress, 500);
    page.invoke("printer_find", {})
      .then(showFound, function (err) { page.showError("find-progress", err); })
      .then(function () {
        clearInterval(ticking);
        page.restore(button);
        var first = document.querySelector("#found .found-name");
        if (first) first.focus();
      });
  }

  page.wireFindPrinters = function () {
    $("find-btn").addEventListener("click", findPrinters);
  };
})(window.printerPage = window.printerPage || {});
