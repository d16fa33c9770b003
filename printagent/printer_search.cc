/*
 * Finds receipt printers on IPv4 subnets by joining two sources, a direct probe of the hosts and
 * CUPS's snmp device listing. findPrinters settles the subnets, fetches the station's
 * registrations and calls searchPrinters, which runs both sources side by side and passes their
 * results to mergeFound. Addresses are matched on one normalised text, so a printer written with
 * or without its port is a single entry. A failed CUPS listing is only logged, while a bad subnet
 * setting or a server error ends the run before the probe.
 */
#include "printer_search.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "config.h"
#include "device_identity.h"
#include "file_io.h"
#include "json_write.h"
#include "log.h"
#include "printer_address.h"
#include "usb_printers.h"

namespace {

// Long enough for CUPS's snmp backend to hear the printers' answers, short
// enough that the search stays a few seconds.
constexpr int kCupsListingSeconds = 3;

// The address as the search and the registrations compare it.
std::string addressKey(const std::string& address) {
  Result<PrinterAddress> a = parsePrinterAddress(address);
  return a.ok() ? printerAddressText(a.value) : address;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Tests and the demo set it: their search must stay inside the network
// namespaces they made, and the CUPS they ask must be their own.
bool namespaceOnly() {
  // Set but empty counts as unset; any other value, "0" included, turns the restriction on.
  const char* v = std::getenv("KASSORA_SEARCH_NAMESPACE_ONLY");
  return v && *v;
}

}  // namespace

// Office printers stay in the result with receiptModel false: the probe may still have heard them
// answer, and mergeFound decides that.
std::vector<FoundPrinter> announcedPrinters(const std::vector<CupsDevice>& devices) {
  std::vector<FoundPrinter> out;
  for (const CupsDevice& d : devices) {
    const std::string scheme = "socket://";
    if (d.uri.rfind(scheme, 0) != 0) continue;
    std::string hostPort = d.uri.substr(scheme.size());
    hostPort = hostPort.substr(0, hostPort.find_first_of("/?"));
    Result<PrinterAddress> a = parsePrinterAddress(hostPort);
    if (!a.ok()) continue;
    // Without a device ID, CUPS's make and model ("EPSON TM-T88V") stand in for it.
    std::string makeAndModel = d.makeAndModel.empty() ? d.info : d.makeAndModel;
    // Split at the first space, "EPSON TM-T88V" becomes "MFG:EPSON;MDL:TM-T88V;". A single word
    // cannot be split, so the ID stays empty and the word can only serve as the model fallback
    // below.
    size_t space = makeAndModel.find(' ');
    std::string id = !d.id.empty() || space == std::string::npos
                         ? d.id
                         : "MFG:" + makeAndModel.substr(0, space) + ";MDL:" + makeAndModel.substr(space + 1) + ";";
    DeviceIdentity identity = classifyDevice(id, "");
    FoundPrinter p;
    p.address = printerAddressText(a.value);
    p.make = identity.make;
    p.model = identity.model.empty() ? makeAndModel : identity.model;
    p.announced = true;
    p.receiptModel = identity.receipt;
    out.push_back(p);
  }
  return out;
}

std::vector<FoundPrinter> mergeFound(const std::vector<std::string>& answered,
                                     const std::vector<FoundPrinter>& announced,
                                     const std::vector<Printer>& registered) {
  std::vector<FoundPrinter> out;
  // Finds the entry for an address or appends one, which folds duplicates together. The reference
  // points into `out`, and a later call may reallocate it, so finish with one entry before asking
  // for the next.
  auto entry = [&](const std::string& address) -> FoundPrinter& {
    std::string key = addressKey(address);
    for (FoundPrinter& p : out) {
      if (addressKey(p.address) == key) return p;
    }
    out.push_back({});
    out.back().address = key;
    return out.back();
  };
  // Probed addresses go in first, so they lead the listing and printers known only from CUPS
  // follow.
  for (const std::string& a : answered) entry(a).answered = true;
  for (const FoundPrinter& c : announced) {
    FoundPrinter& p = entry(c.address);
    p.announced = true;
    p.make = c.make;
    p.model = c.model;
    p.receiptModel = c.receiptModel;
  }
  // An office printer CUPS announces, that did not answer as a receipt printer, is left out.
  out.erase(std::remove_if(out.begin(), out.end(), [](const FoundPrinter& p) { return !p.answered && !p.receiptModel; }),
            out.end());
  // p.address already is a key, as `entry` stored it, so only the registration's address needs
  // normalising. The first matching registration wins.
  for (FoundPrinter& p : out) {
    for (const Printer& r : registered) {
      if (r.type != "lan" || addressKey(r.address) != p.address) continue;
      p.registeredName = r.name;
      p.registeredID = r.id;
      break;
    }
  }
  return out;
}

Result<std::vector<Subnet>> searchSubnets(const std::string& setting) {
  // Checked before the setting is read, so no setting, valid or not, gets round the restriction.
  if (namespaceOnly() && !inNamedNetworkNamespace())
    return {{}, makeError("the printer search runs only inside a network namespace here (KASSORA_SEARCH_NAMESPACE_ONLY is set)")};
  if (setting.empty()) return {ownSubnets(), nullptr};
  return parseSubnets(setting);
}

PrinterSearch searchPrinters(const std::vector<Subnet>& subnets, const std::vector<Printer>& registered) {
  PrinterSearch search;
  for (const Subnet& s : subnets) search.subnets.push_back(subnetText(s));

  // CUPS listens for the printers' announcements while the probe runs.
  std::vector<CupsDevice> devices;
  // Under the namespace restriction CUPS is asked only when CUPS_SERVER is set; otherwise the
  // search relies on the probe alone.
  bool askCups = !namespaceOnly() || std::getenv("CUPS_SERVER");
  std::thread cups;
  if (askCups) {
    // Only this thread touches `devices` until the join below, so no lock is needed. On failure
    // the list stays empty and the search goes on with the probe's findings.
    cups = std::thread([&devices] {
      Result<std::vector<CupsDevice>> listed = cupsDevices("snmp", kCupsListingSeconds);
      if (listed.ok()) devices = listed.value;
      else logf("printer search: %s", errorText(listed.err).c_str());
    });
  }
  search.probe = probeSubnets(subnets);
  // Joining must come before `devices` is read. The thread was not started when CUPS is not asked,
  // and joining it then would throw, hence the check.
  if (cups.joinable()) cups.join();
  // What CUPS heard of elsewhere is not on the networks searched.
  std::vector<FoundPrinter> announced = announcedPrinters(devices);
  announced.erase(std::remove_if(announced.begin(), announced.end(),
                                 [&](const FoundPrinter& p) {
                                   Result<PrinterAddress> a = parsePrinterAddress(p.address);
                                   return a.ok() && !a.value.ipv6 && !inSubnets(a.value.host, subnets) &&
                                          a.value.host.find_first_not_of("0123456789.") == std::string::npos;
                                 }),
                  announced.end());
  search.printers = mergeFound(search.probe.found, announced, registered);
  return search;
}

Error findPrinters(const std::string& configPath, const std::string& subnets, bool json) {
  Result<Config> cfg = loadConfig(configPath);
  Result<std::vector<Subnet>> where = searchSubnets(subnets.empty() ? cfg.value.searchSubnets : subnets);
  if (!where.ok()) return where.err;
  std::vector<Printer> registered;
  // Without a loaded configuration that holds a token the search still runs, but marks nothing as
  // registered.
  if (cfg.ok() && !cfg.value.token.empty()) {
    Result<std::vector<Printer>> listed = newAPI(cfg.value.server, cfg.value.token).printers(cfg.value.stationID);
    // Going on with an empty list would show printers that are already registered as new ones.
    if (!listed.ok()) return listed.err;
    registered = listed.value;
  }
  PrinterSearch search = searchPrinters(where.value, registered);
  writeOut(json ? writeJSON(searchJSON(search)) + "\n" : searchText(search));
  return nullptr;
}

std::string searchText(const PrinterSearch& search) {
  std::string where = search.subnets.empty() ? "no network (this PC has no IPv4 address besides loopback)"
                                             : joined(search.subnets);
  // `took` counts milliseconds: 253 hosts in 2300 ms reads " (253 addresses in 2.3 s)". The
  // untried part appears only when some hosts were left over.
  std::string how = strprintf(" (%d addresses in %.1f s", search.probe.hosts,
                              static_cast<double>(search.probe.took.count()) / 1000.0) +
                    (search.probe.untried ? strprintf(", %d not tried in time", search.probe.untried) : "") + ")";
  if (search.printers.empty()) {
    return "No receipt printer answered on " + where + how +
           ": type its address with --add-lan IP[:port] (it is on its self-test page)\n";
  }
  std::string out = "Receipt printers on " + where + how + ":\n";
  for (const FoundPrinter& p : search.printers) {
    std::string label = trimSpace(p.make + " " + p.model);
    // Avoids naming the make twice: "EPSON" with the model "EPSON TM-T20III" prints as "EPSON
    // TM-T20III".
    if (!p.make.empty() && p.model.rfind(p.make, 0) == 0) label = p.model;
    out += "  - " + (label.empty() ? p.address : label + " at " + p.address);
    if (!p.registeredName.empty())
      out += strprintf(", registered as %s (#%lld)", quote(p.registeredName).c_str(), static_cast<long long>(p.registeredID));
    out += "\n";
  }
  return out;
}

// ordered_json writes keys in the order they are inserted, here alphabetical, so moving a line
// changes the output. Unregistered printers carry the same keys, with id 0 and an empty name.
nlohmann::ordered_json searchJSON(const PrinterSearch& search) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["connections"] = search.probe.connections;
  j["printers"] = nlohmann::ordered_json::array();
  for (const FoundPrinter& p : search.printers) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["address"] = p.address;
    e["announced"] = p.announced;
    e["answered"] = p.answered;
    e["make"] = p.make;
    e["model"] = p.model;
    e["registered"] = !p.registeredName.empty();
    e["registered_id"] = p.registeredID;
    e["registered_name"] = p.registeredName;
    j["printers"].push_back(e);
  }
  j["seconds"] = static_cast<double>(search.probe.took.count()) / 1000.0;
  j["subnets"] = search.subnets;
  j["untried"] = search.probe.untried;
  return j;
}
