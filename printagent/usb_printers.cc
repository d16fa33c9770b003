/*
 * Finds the USB printers CUPS sees that have no raw queue yet, proposes a queue name for each, and
 * adds or removes such queues. Listing joins two CUPS answers, the devices and the queues, by
 * exact device URI; the join and the naming work on plain data without contacting CUPS. Adding a
 * queue fetches both answers afresh instead of relying on an earlier listing, so the name it
 * returns can differ from the one proposed, and the returned one is what counts. Connections are
 * opened per operation and no printer list is kept between calls.
 */
#include "usb_printers.h"

#include <algorithm>
#include <cctype>

#include "cups_lib.h"
#include "log.h"
#include "device_identity.h"
#include "utf8.h"

namespace {

std::string upper(std::string s) {
  // The cast matters for UTF-8 names: toupper is undefined for the negative values that bytes from
  // 0x80 up have where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A character CUPS refuses in a queue name, or one that would make the name
// hard to type or read: ASCII controls and space, / \ ? ' " # (CUPS), @ and %
// (lp's server and URI syntax), C1 controls and the bidirectional controls.
bool unfitInName(char32_t c) {
  if (c <= 0x20 || c == 0x7f) return true;
  // Below 0x80 the code point fits a char, so the narrowing cast loses nothing.
  if (c < 0x80) return std::string("/\\?'\"#@%").find(static_cast<char>(c)) != std::string::npos;
  // The ranges also take in zero-width characters (U+200B to U+200D, U+FEFF), which would let two
  // different names look the same.
  return (c >= 0x80 && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// CUPS takes names of at most 127 bytes.
constexpr size_t kMaxQueueName = 127;

const char* const kRefused =
    "CUPS did not let this user add a printer: ask the PC's administrator to add you to the lpadmin group, or to "
    "set up the queue";

}  // namespace

// Each run of unfit characters or undecodable bytes becomes one underscore, with none at the start
// or end. "EPSON TM-T20II" gives "EPSON_TM-T20II", and "EPSON_TM-T20II_2" when the first is taken.
std::string queueNameFor(const std::string& label, const std::vector<std::string>& taken) {
  std::string name;
  for (size_t i = 0; i < label.size();) {
    char32_t c = 0;
    size_t len = decodeUTF8(label, i, c);
    bool fit = len > 0 && !unfitInName(c);
    // A decoded length of 0 still advances one byte, so malformed UTF-8 cannot stall the loop.
    size_t take = len ? len : 1;
    if (fit && name.size() + take <= kMaxQueueName - 4) name += label.substr(i, take);  // room for "_NN"
    else if (!fit && !name.empty() && name.back() != '_') name += '_';
    i += take;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // A label with no usable character still needs a name, since an empty one names no queue.
  if (name.empty()) name = "USB_printer";
  auto isTaken = [&](const std::string& n) {
    // Compared without regard to ASCII case, as CUPS treats queue names: "epson_tm-t20ii" blocks
    // "EPSON_TM-T20II".
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return upper(t) == upper(n); });
  };
  std::string unique = name;
  for (int i = 2; isTaken(unique); i++) unique = name + "_" + std::to_string(i);
  return unique;
}

std::vector<UsbPrinter> usbPrintersToSetUp(const std::vector<CupsDevice>& devices,
                                           const std::vector<CupsQueue>& queues) {
  std::vector<UsbPrinter> out;
  // Holds existing queues only, so two waiting printers of the same model are proposed the same
  // name; createRawQueue settles it against the queues present when each is added.
  std::vector<std::string> taken;
  for (const CupsQueue& q : queues) taken.push_back(q.name);
  for (const CupsDevice& d : devices) {
    if (!startsWith(d.uri, "usb://")) continue;
    UsbPrinter p;
    p.uri = d.uri;
    bool hasRawQueue = false;
    // All queues of the device are looked at: a raw one anywhere drops the device from the list,
    // otherwise the first driver queue is reported beside it.
    for (const CupsQueue& q : queues) {
      if (q.deviceUri != d.uri) continue;
      if (q.raw) hasRawQueue = true;
      else if (p.driverQueue.empty()) p.driverQueue = q.name;
    }
    if (hasRawQueue) continue;  // already set up: among the installed queues
    DeviceIdentity identity = classifyDevice(d.id, d.uri);
    p.make = identity.make;
    p.model = identity.model;
    p.label = identity.label;
    p.receipt = identity.receipt;
    p.warning = identity.warning;
    p.queue = queueNameFor(identity.label, taken);
    out.push_back(p);
  }
  // Receipt printers move to the front; being stable, the sort keeps CUPS's discovery order within
  // both groups.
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
  // The count 6 must match the entries in wanted.
  c.ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, wanted);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  // cupsDoRequest frees the request whatever the outcome, so only the response needs an owner
  // here.
  CupsIpp resp(c.cupsDoRequest(http.get(), req, "/"));
  std::vector<CupsQueue> queues;
  // No queues at all is "not found", not an error.
  if (!resp) return {{}, makeError(std::string("CUPS did not list its queues: ") + c.cupsLastErrorString())};
  CupsQueue q;
  // Stores the printer gathered so far and starts a blank one. Groups without a printer-name, such
  // as the response's leading operation attributes, are dropped.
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
  // The last printer has no separator after it, so it is stored here.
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
  // Captures nothing, because CUPS takes a plain C function pointer; the list travels through the
  // data argument instead.
  auto found = [](const char*, const char* id, const char* info, const char* makeAndModel, const char* uri,
                  const char*, void* data) {
    auto* list = static_cast<std::vector<CupsDevice>*>(data);
    list->push_back({uri ? uri : "", id ? id : "", info ? info : "", makeAndModel ? makeAndModel : ""});
  };
  ipp_status_t status = c.cupsGetDevices(http.get(), seconds, schemes, CUPS_EXCLUDE_NONE, found, &devices);
  // "Not found" counts as success with an empty list; after any other failure, devices already
  // reported are discarded.
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)
    return {{}, makeError(std::string("CUPS did not list its devices: ") + c.cupsLastErrorString())};
  return {devices, nullptr};
}

// A CUPS failure gives an empty list, the same as no printer waiting for setup.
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
  std::vector<std::string> taken;
  for (const CupsQueue& q : queues.value) taken.push_back(q.name);
  std::string label = classifyDevice(device->id, device->uri).label;
  // The name must be unused: the request below adds or modifies, so an existing name would change
  // that queue instead of making a new one.
  std::string name = queueNameFor(label, taken);

  CupsConnection http = connectCups();
  if (!http) return {"", makeError("cannot reach CUPS to add the printer queue")};
  ipp_status_t status = IPP_STATUS_OK;
  CupsIpp resp = cupsAdminRequest(http.get(), IPP_OP_CUPS_ADD_MODIFY_PRINTER, name, status, [&](ipp_t* req) {
    // Printer attributes follow the operation's, as IPP wants its groups.
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, label.c_str());
    // No driver: the bytes pass untouched.
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_NAME, "ppd-name", nullptr, "raw");
    // A new CUPS queue starts stopped and rejecting jobs; these two attributes open it, as
    // lpadmin's -E does.
    c.ippAddBoolean(req, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    c.ippAddInteger(req, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    // Not CUPS's stop-printer: one failed write would stop every later receipt.
    c.ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr, "abort-job");
  });
  // Tested before the general failure, so a permission refusal tells the user whom to ask instead
  // of showing CUPS's error text.
  if (cupsRefused(status)) return {"", makeError(kRefused)};
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return {"", makeError("CUPS could not add the printer queue " + name + ": " + c.cupsLastErrorString())};
  }
  return {name, nullptr};
}

// Removes whatever queue has this name, raw or not, so pass one that createRawQueue returned.
// Failure is not reported to the caller.
void deleteRawQueue(const std::string& name) {
  CupsConnection http = connectCups();
  if (!http) return;
  ipp_status_t status = IPP_STATUS_OK;
  CupsIpp resp = cupsAdminRequest(http.get(), IPP_OP_CUPS_DELETE_PRINTER, name, status);
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) logf("could not remove the printer queue %s again: %s", name.c_str(), cupsLib().cupsLastErrorString());
}
