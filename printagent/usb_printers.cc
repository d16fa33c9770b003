#include "usb_printers.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "cups_lib.h"
#include "log.h"
#include "text_words.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Receipt lines whose device IDs do not always name ESC/POS: the upper-cased
// start of a word of the model (the make alone says too little: Epson also
// makes office printers).
const char* const kReceiptModels[] = {"TM-",   "TSP",   "SRP-", "CT-S", "XP-",    "POS-58", "POS-80", "POS58",
                                      "POS80", "RP-",   "RP80", "RP58", "MP-4200", "HPRT",   "TP80",   "TUP"};

bool refused(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
         status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

const char* const kRefused =
    "CUPS did not let this user add a printer: ask the PC's administrator to add you to the lpadmin group, or to "
    "set up the queue";

// One request about a queue; the answer's status in `status`.
CupsIpp queueRequest(http_t* http, ipp_op_t op, const std::string& queue, ipp_status_t& status,
                     const std::function<void(ipp_t*)>& add = {}) {
  const CupsLib& c = cupsLib();
  ipp_t* req = c.ippNewRequest(op);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, cupsPrinterUri(queue).c_str());
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  if (add) add(req);
  CupsIpp resp(c.cupsDoRequest(http, req, "/admin/"));  // takes req
  status = resp ? c.ippGetStatusCode(resp.get()) : c.cupsLastError();
  return resp;
}

}  // namespace

std::map<std::string, std::string> parseDeviceId(const std::string& id) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < id.size()) {
    size_t end = id.find(';', start);
    std::string field = id.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? id.size() : end + 1;
    size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    std::string key = upper(trimSpace(field.substr(0, colon)));
    if (key == "MANUFACTURER") key = "MFG";
    if (key == "MODEL") key = "MDL";
    if (key == "COMMAND SET") key = "CMD";
    std::string value = trimSpace(field.substr(colon + 1));
    if (!key.empty() && !fields.count(key)) fields[key] = value;
  }
  return fields;
}

bool isReceiptPrinter(const std::string& model, const std::string& commandSet) {
  std::string cmd = upper(commandSet);
  for (char& ch : cmd) {
    if (ch == '/' || ch == '-' || ch == ' ') ch = '_';
  }
  // "ESC/POS", "ESCPOS", "ESC/POS,..." as vendors write it.
  if (cmd.find("ESC_POS") != std::string::npos || cmd.find("ESCPOS") != std::string::npos) return true;
  std::string m = upper(model);
  for (const std::string& word : splitWords(m)) {
    for (const char* prefix : kReceiptModels) {
      if (startsWith(word, prefix)) return true;
    }
  }
  return m.find("RECEIPT") != std::string::npos || m.find("THERMAL") != std::string::npos;
}

std::string queueNameFor(const std::string& make, const std::string& model, const std::vector<std::string>& taken) {
  std::string text = model;
  if (!make.empty() && !startsWith(upper(model), upper(make))) text = make + " " + model;
  std::string name;
  for (char ch : text) {
    bool plain = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
    char out = plain ? ch : '_';
    if (out == '_' && (name.empty() || name.back() == '_')) continue;
    name += out;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) name = "USB_printer";
  name = name.substr(0, 100);
  auto isTaken = [&](const std::string& n) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return upper(t) == upper(n); });
  };
  std::string unique = name;
  for (int i = 2; isTaken(unique); i++) unique = name + "_" + std::to_string(i);
  return unique;
}

std::vector<UsbPrinter> usbPrintersToSetUp(const std::vector<CupsDevice>& devices,
                                           const std::vector<CupsQueue>& queues) {
  std::vector<UsbPrinter> out;
  for (const CupsDevice& d : devices) {
    if (!startsWith(d.uri, "usb://")) continue;
    UsbPrinter p;
    p.uri = d.uri;
    bool hasRawQueue = false;
    for (const CupsQueue& q : queues) {
      if (q.deviceUri != d.uri) continue;
      if (q.raw) hasRawQueue = true;
      else if (p.driverQueue.empty()) p.driverQueue = q.name;
    }
    if (hasRawQueue) continue;  // already set up: among the installed queues
    std::map<std::string, std::string> id = parseDeviceId(d.id);
    p.make = id["MFG"];
    p.model = id["MDL"];
    if (p.model.empty()) p.model = d.makeAndModel.empty() ? d.info : d.makeAndModel;
    p.receipt = isReceiptPrinter(p.model, id["CMD"]);
    out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const UsbPrinter& a, const UsbPrinter& b) { return a.receipt > b.receipt; });
  return out;
}

Result<std::vector<CupsQueue>> cupsQueues() {
  const CupsLib& c = cupsLib();
  CupsConnection http = connectCups();
  if (!http) return {{}, makeError("cannot reach CUPS" + (c.error.empty() ? "" : ": " + c.error))};
  ipp_t* req = c.ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const wanted[] = {"printer-name",  "device-uri",     "printer-make-and-model",
                                       "printer-state", "printer-is-accepting-jobs", "printer-state-message"};
  c.ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, wanted);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  CupsIpp resp(c.cupsDoRequest(http.get(), req, "/"));
  std::vector<CupsQueue> queues;
  // No queues at all is "not found", not an error.
  if (!resp) return {{}, makeError(std::string("CUPS did not list its queues: ") + c.cupsLastErrorString())};
  CupsQueue q;
  auto flush = [&] {
    if (!q.name.empty()) queues.push_back(q);
    q = CupsQueue{};
  };
  for (ipp_attribute_t* a = c.ippFirstAttribute(resp.get()); a; a = c.ippNextAttribute(resp.get())) {
    const char* name = c.ippGetName(a);
    if (!name) {  // separates two printers
      flush();
      continue;
    }
    std::string n = name;
    const char* text = nullptr;
    if (n == "printer-name" || n == "device-uri" || n == "printer-make-and-model" || n == "printer-state-message")
      text = c.ippGetString(a, 0, nullptr);
    if (n == "printer-name") q.name = text ? text : "";
    if (n == "device-uri") q.deviceUri = text ? text : "";
    if (n == "printer-make-and-model") q.makeAndModel = text ? text : "";
    if (n == "printer-state-message") q.message = text ? text : "";
    if (n == "printer-state") q.state = c.ippGetInteger(a, 0);
    if (n == "printer-is-accepting-jobs") q.accepting = c.ippGetBoolean(a, 0);
  }
  flush();
  // CUPS names a queue without a driver this way.
  for (CupsQueue& each : queues) each.raw = each.makeAndModel == "Local Raw Printer";
  return {queues, nullptr};
}

Result<std::vector<CupsDevice>> cupsUsbDevices() { return cupsDevices("usb", 5); }

Result<std::vector<CupsDevice>> cupsDevices(const char* schemes, int seconds) {
  const CupsLib& c = cupsLib();
  CupsConnection http = connectCups();
  if (!http) return {{}, makeError("cannot reach CUPS" + (c.error.empty() ? "" : ": " + c.error))};
  std::vector<CupsDevice> devices;
  auto found = [](const char*, const char* id, const char* info, const char* makeAndModel, const char* uri,
                  const char*, void* data) {
    auto* list = static_cast<std::vector<CupsDevice>*>(data);
    list->push_back({uri ? uri : "", id ? id : "", info ? info : "", makeAndModel ? makeAndModel : ""});
  };
  ipp_status_t status = c.cupsGetDevices(http.get(), seconds, schemes, CUPS_EXCLUDE_NONE, found, &devices);
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)
    return {{}, makeError(std::string("CUPS did not list its devices: ") + c.cupsLastErrorString())};
  return {devices, nullptr};
}

std::vector<UsbPrinter> listUsbPrinters() {
  Result<std::vector<CupsDevice>> devices = cupsUsbDevices();
  if (!devices.ok() || devices.value.empty()) return {};
  Result<std::vector<CupsQueue>> queues = cupsQueues();
  if (!queues.ok()) return {};
  return usbPrintersToSetUp(devices.value, queues.value);
}

Result<std::string> createRawQueue(const std::string& uri) {
  const CupsLib& c = cupsLib();
  if (!c.error.empty()) return {"", makeError("cannot reach CUPS: " + c.error)};
  Result<std::vector<CupsQueue>> queues = cupsQueues();
  if (!queues.ok()) return {"", queues.err};
  Result<std::vector<CupsDevice>> devices = cupsUsbDevices();
  if (!devices.ok()) return {"", devices.err};
  auto device = std::find_if(devices.value.begin(), devices.value.end(),
                             [&](const CupsDevice& d) { return d.uri == uri; });
  if (device == devices.value.end()) return {"", makeError("no USB printer " + uri + " is connected (CUPS does not see it)")};
  std::map<std::string, std::string> id = parseDeviceId(device->id);
  std::vector<std::string> taken;
  for (const CupsQueue& q : queues.value) taken.push_back(q.name);
  std::string name = queueNameFor(id["MFG"], id["MDL"].empty() ? device->info : id["MDL"], taken);

  CupsConnection http = connectCups();
  if (!http) return {"", makeError("cannot reach CUPS to add the printer queue")};
  ipp_status_t status = IPP_STATUS_OK;
  std::string info = device->info.empty() ? name : device->info;
  CupsIpp resp = queueRequest(http.get(), IPP_OP_CUPS_ADD_MODIFY_PRINTER, name, status, [&](ipp_t* req) {
    // Printer attributes follow the operation's, as IPP wants its groups.
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info.c_str());
    // No driver: the bytes pass untouched.
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_NAME, "ppd-name", nullptr, "raw");
    c.ippAddBoolean(req, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    c.ippAddInteger(req, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  });
  if (refused(status)) return {"", makeError(kRefused)};
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return {"", makeError("CUPS could not add the printer queue " + name + ": " + c.cupsLastErrorString())};
  }
  return {name, nullptr};
}

void deleteRawQueue(const std::string& name) {
  CupsConnection http = connectCups();
  if (!http) return;
  ipp_status_t status = IPP_STATUS_OK;
  CupsIpp resp = queueRequest(http.get(), IPP_OP_CUPS_DELETE_PRINTER, name, status);
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) logf("could not remove the printer queue %s again: %s", name.c_str(), cupsLib().cupsLastErrorString());
}
