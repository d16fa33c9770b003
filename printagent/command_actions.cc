#include "command_actions.h"

#include <algorithm>

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "api.h"
#include "config.h"
#include "file_io.h"
#include "json_write.h"
#include "log.h"
#include "loop.h"
#include "printer_address.h"
#include "printer_cups.h"
#include "usb_printers.h"
#include "utf8.h"

namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

// Set up for the listings means a readable configuration with a token; the
// station number is not looked at.
bool listingConfig(const std::string& configPath, Config& cfg) {
  // The configuration is handed over even when loading failed, so callers may use it only after a
  // true result.
  Result<Config> loaded = loadConfig(configPath);
  cfg = loaded.value;
  return loaded.ok() && !cfg.token.empty();
}

// Registers `p` again as the server has it, but for what `change` alters, and
// writes the server's confirmation line.
Error registerAgain(Station& station, const Printer& p, const std::function<void(PrinterRegistration&)>& change) {
  PrinterRegistration reg;
  reg.stationID = station.cfg.stationID;
  reg.type = p.type;
  reg.address = p.address;
  reg.name = p.name;
  reg.paperMM = p.paperMM ? p.paperMM : 80;
  reg.isDefault = p.isDefault;
  reg.autoPrint = p.autoPrint;
  change(reg);
  Result<Printer> again = station.api.addPrinter(reg);
  if (!again.ok()) return again.err;
  const Printer& s = again.value;
  writeOut(strprintf("OK: printer #%lld %s (%s %s) registered, auto_print=%s\n", static_cast<long long>(s.id),
                     quote(s.name).c_str(), s.type.c_str(), s.address.c_str(), boolText(s.autoPrint)));
  return nullptr;
}

}  // namespace

std::string usbListingText(const std::vector<UsbPrinter>& usb) {
  if (usb.empty()) return "";
  std::string out = "USB printers not set up yet (--add-usb DEVICE-URI):\n";
  for (const UsbPrinter& p : usb) {
    out += "  - " + p.label + (p.receipt ? " (receipt printer)" : "") + ": " + p.uri + "\n";
    if (!p.warning.empty()) out += "    warning: " + p.warning + "\n";
    if (!p.driverQueue.empty()) out += "    note: " + driverQueueNote(p.driverQueue) + "\n";
  }
  return out;
}

std::string driverQueueNote(const std::string& queue) {
  return "queue " + queue +
         " prints through a driver: this agent's receipts pass through it untouched (it prints raw), other "
         "programs' prints on it may come out garbled; register it as it is with --add-printer " +
         queue + ", or set up a raw queue beside it with --add-usb";
}

nlohmann::ordered_json usbListingJSON(const std::vector<UsbPrinter>& usb) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const UsbPrinter& p : usb) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["device_uri"] = p.uri;
    e["driver_queue"] = p.driverQueue;
    e["label"] = p.label;
    e["make"] = p.make;
    e["model"] = p.model;
    e["queue"] = p.queue;
    e["receipt"] = p.receipt;
    e["warning"] = p.warning;
    list.push_back(e);
  }
  return list;
}

// Counts characters, not bytes: "Café" is 5 bytes but 4 characters, so width 9 adds 5 spaces. The
// comparison comes first because width - chars is unsigned and would wrap for longer text.
std::string padRight(const std::string& s, size_t width) {
  size_t chars = runeCount(s);
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

Error listPrintersText(const std::string& configPath) {
  std::string out = "Installed printers on this PC:\n";
  std::vector<std::string> queues = listSystemPrinters();
  for (const std::string& q : queues) out += "  - " + q + "\n";
  if (queues.empty()) out += "  (none)\n";
  out += usbListingText(listUsbPrinters());
  // Written before the server is asked, so the local printers are shown even if the request fails.
  writeOut(out);

  Config cfg;
  if (!listingConfig(configPath, cfg)) return nullptr;
  API api = newAPI(cfg.server, cfg.token);
  Result<std::vector<Printer>> printers = api.printers(cfg.stationID);
  if (!printers.ok()) return printers.err;

  out = strprintf("Registered for station #%lld:\n", static_cast<long long>(cfg.stationID));
  for (const Printer& p : printers.value) {
    // The columns are padded by padRight because a printf width counts bytes and would misalign
    // names with accents.
    out += strprintf("  #%lld ", static_cast<long long>(p.id)) + padRight(p.name, 20) + " " +
           padRight(p.type, 9) + " " + padRight(p.address, 25) +
           strprintf(" paper=%lldmm auto=%s default=%s\n", static_cast<long long>(p.paperMM),
                     boolText(p.autoPrint), boolText(p.isDefault));
  }
  if (printers.value.empty()) out += "  (none) -> use --add-printer or --add-lan\n";
  writeOut(out);
  return nullptr;
}

Error listPrintersJSON(const std::string& configPath) {
  // Members are added in ascending name order; printers keep their field order.
  nlohmann::ordered_json listing = nlohmann::ordered_json::object();
  listing["default"] = defaultSystemPrinter();
  listing["installed"] = nlohmann::ordered_json::array();
  for (const std::string& q : listSystemPrinters()) listing["installed"].push_back(q);
  // Stays an empty array without a setup, so readers find the member either way; the station
  // members are then absent.
  listing["registered"] = nlohmann::ordered_json::array();
  std::vector<UsbPrinter> usb = listUsbPrinters();

  Config cfg;
  if (listingConfig(configPath, cfg)) {
    API api = newAPI(cfg.server, cfg.token);
    Result<std::vector<Printer>> printers = api.printers(cfg.stationID);
    // Nothing has been written yet, so a failure leaves standard output empty instead of half a
    // listing.
    if (!printers.ok()) return printers.err;
    for (const Printer& p : printers.value) listing["registered"].push_back(printerJSON(p));
    listing["station_id"] = cfg.stationID;
    listing["station_name"] = cfg.stationName;
    listing["store"] = cfg.store;
  }
  // Only when there are any, so a PC without USB printers lists as before.
  if (!usb.empty()) listing["usb"] = usbListingJSON(usb);
  writeOut(writeJSON(listing) + "\n");
  return nullptr;
}

Error addPrinter(const std::string& configPath, const AddPrinterRequest& req) {
  // An address no job could reach is refused before anything is registered.
  Result<std::string> lan{req.lan, nullptr};
  if (!req.lan.empty()) lan = registrableAddress(req.lan);
  if (!lan.ok()) return lan.err;
  Result<Station> station = loadStation(configPath);
  if (!station.ok()) return station.err;

  PrinterRegistration reg;
  reg.stationID = station.value.cfg.stationID;
  reg.autoPrint = req.autoPrint;
  reg.isDefault = req.isDefault;
  reg.paperMM = req.paper;
  if (!req.lan.empty()) {
    reg.type = "lan";
    reg.address = lan.value;
  } else {
    reg.type = req.type.empty() ? "windows" : req.type;
    reg.address = req.queue;
  }
  reg.name = req.name.empty() ? reg.address : req.name;

  Result<Printer> added = station.value.api.addPrinter(reg);
  if (!added.ok()) return added.err;
  const Printer& p = added.value;
  writeOut(strprintf("OK: printer #%lld %s (%s %s) registered, auto_print=%s\n", static_cast<long long>(p.id),
                     quote(p.name).c_str(), p.type.c_str(), p.address.c_str(), boolText(p.autoPrint)));
  return nullptr;
}

Error setAutoPrint(const std::string& configPath, const std::string& which, bool on) {
  Result<Station> station = loadStation(configPath);
  if (!station.ok()) return station.err;
  Result<std::vector<Printer>> printers = station.value.api.printers(station.value.cfg.stationID);
  if (!printers.ok()) return printers.err;
  std::string id = which.size() > 1 && which[0] == '#' ? which.substr(1) : which;
  bool matched = false;
  for (const Printer& p : printers.value) {
    if (which != "all" && id != std::to_string(p.id) && which != p.address) continue;
    matched = true;
    if (Error err = registerAgain(station.value, p, [on](PrinterRegistration& reg) { reg.autoPrint = on; })) return err;
  }
  if (!matched && which != "all") return makeError("no printer " + quote(which) + " is registered for this station");
  return nullptr;
}

Error renamePrinter(const std::string& configPath, const std::string& which, const std::string& name) {
  std::string newName = trimSpace(name);
  if (newName.empty()) return makeError("--rename: give the new name with --name");
  Result<Station> station = loadStation(configPath);
  if (!station.ok()) return station.err;
  Result<std::vector<Printer>> printers = station.value.api.printers(station.value.cfg.stationID);
  if (!printers.ok()) return printers.err;
  std::string id = which.size() > 1 && which[0] == '#' ? which.substr(1) : which;
  for (const Printer& p : printers.value) {
    if (id == std::to_string(p.id)) {
      return registerAgain(station.value, p, [&](PrinterRegistration& reg) { reg.name = newName; });
    }
  }
  return makeError("no printer " + quote(which) + " is registered for this station");
}

Error queueTestPages(const std::string& configPath, const std::string& printer) {
  Result<Station> station = loadStation(configPath);
  if (!station.ok()) return station.err;
  Result<std::vector<Printer>> printers = station.value.api.printers(station.value.cfg.stationID);
  if (!printers.ok()) return printers.err;
  std::string id = printer.size() > 1 && printer[0] == '#' ? printer.substr(1) : printer;
  if (!id.empty()) {
    // The id is checked against the station's own list: a test page never goes to another station's printer.
    auto named = std::find_if(printers.value.begin(), printers.value.end(),
                              [&](const Printer& p) { return std::to_string(p.id) == id; });
    if (named == printers.value.end()) return makeError("no printer " + quote(printer) + " is registered for this station");
    printers.value = {*named};
  }
  if (printers.value.empty()) {
    writeOut("no printers registered for this station\n");
    return nullptr;
  }
  for (const Printer& p : printers.value) {
    if (Error err = station.value.api.testPage(p.id)) return err;
    writeOut(strprintf("test page queued for #%lld %s\n", static_cast<long long>(p.id), p.name.c_str()));
  }
  return nullptr;
}

Error addUsbPrinter(const std::string& configPath, const std::string& uri, AddPrinterRequest req) {
  // Nothing is made for a station that could not register it.
  Result<Station> station = loadStation(configPath);
  if (!station.ok()) return station.err;
  Result<std::string> queue = createRawQueue(uri);
  if (!queue.ok()) return queue.err;
  // addPrinter prefers `lan` over `queue`, so a leftover value would register the wrong address.
  req.lan.clear();
  req.queue = queue.value;
  req.type = "usb";
  // addPrinter loads the station again, so this can fail on the configuration as well as on the
  // server. Either way the new queue is removed and the registration error is the one returned.
  if (Error err = addPrinter(configPath, req)) {
    deleteRawQueue(queue.value);
    return err;
  }
  return nullptr;
}
