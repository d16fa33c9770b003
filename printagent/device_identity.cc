#include "device_identity.h"

#include <cctype>
#include <vector>

#include "log.h"
#include "text_words.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Upper case, letters and digits only (other scripts kept as they are): how
// makers' and command sets' spellings are compared ("Hewlett-Packard" and
// "HEWLETT PACKARD" alike).
std::string squeezed(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) out += static_cast<char>(std::toupper(u));
  }
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

enum class Maker { None, Office, Epson, Star, Bixolon, Citizen, ReceiptOnly, Other };

struct MakerSpelling {
  const char* squeezed;
  Maker maker;
  const char* key;  // the maker behind the spelling, for a model that repeats it
};

// Makers as device IDs and USB descriptors spell them. Placeholders CUPS or
// cheap printers give instead of a maker count as none. The receipt-only
// makers' ESC/POS printers often send no command set.
const MakerSpelling kMakers[] = {
    {"", Maker::None, ""},                 {"UNKNOWN", Maker::None, ""},
    {"PRINTER", Maker::None, ""},          {"GENERIC", Maker::None, ""},
    {"POS", Maker::None, ""},              {"USB", Maker::None, ""},
    {"THERMAL", Maker::None, ""},          {"RECEIPT", Maker::None, ""},
    {"EPSON", Maker::Epson, "EPSON"},      {"SEIKOEPSON", Maker::Epson, "EPSON"},
    {"SEIKOEPSONCORP", Maker::Epson, "EPSON"},
    {"STAR", Maker::Star, "STAR"},         {"STARMICRONICS", Maker::Star, "STAR"},
    {"BIXOLON", Maker::Bixolon, "BIXOLON"}, {"CITIZEN", Maker::Citizen, "CITIZEN"},
    {"CITIZENSYSTEMS", Maker::Citizen, "CITIZEN"},
    {"HP", Maker::Office, "HP"},           {"HEWLETTPACKARD", Maker::Office, "HP"},
    {"XPRINTER", Maker::ReceiptOnly, ""},  {"ZJIANG", Maker::ReceiptOnly, ""},
    {"ZJ", Maker::ReceiptOnly, ""},        {"RONGTA", Maker::ReceiptOnly, ""},
    {"HPRT", Maker::ReceiptOnly, ""},      {"GPRINTER", Maker::ReceiptOnly, ""},
    {"GAINSCHA", Maker::ReceiptOnly, ""},  {"SNBC", Maker::ReceiptOnly, ""},
    {"SEWOO", Maker::ReceiptOnly, ""},     {"POSIFLEX", Maker::ReceiptOnly, ""},
    {"SAM4S", Maker::ReceiptOnly, ""},     {"TVS", Maker::ReceiptOnly, ""},
    {"TVSE", Maker::ReceiptOnly, ""},      {"TVSELECTRONICS", Maker::ReceiptOnly, ""},
    {"WINPOS", Maker::ReceiptOnly, ""},    {"GOOJPRT", Maker::ReceiptOnly, ""},
    {"MUNBYN", Maker::ReceiptOnly, ""},    {"HOIN", Maker::ReceiptOnly, ""},
    {"METAPACE", Maker::ReceiptOnly, ""},  {"NETUM", Maker::ReceiptOnly, ""},
    {"SUNMI", Maker::ReceiptOnly, ""},     {"ISSYZONE", Maker::ReceiptOnly, ""},
    {"PARTNERTECH", Maker::ReceiptOnly, ""},
};

const MakerSpelling* makerOf(const std::string& make) {
  std::string s = squeezed(make);
  for (const MakerSpelling& m : kMakers) {
    if (s == m.squeezed) return &m;
  }
  return nullptr;
}

Maker makerKind(const std::string& make) {
  const MakerSpelling* m = makerOf(make);
  return m ? m->maker : Maker::Other;
}

bool modelStartsWithAny(const std::string& modelUpper, std::initializer_list<const char*> prefixes) {
  for (const std::string& word : splitWords(modelUpper)) {
    for (const char* p : prefixes) {
      if (startsWith(word, p)) return true;
    }
  }
  return false;
}

// Models of no named maker that say what they are: "POS-58", "POS80 Printer
// USB", "80mm Thermal Receipt Printer".
bool saysReceipt(const std::string& modelUpper) {
  std::string s = squeezed(modelUpper);
  for (const char* word : {"POS58", "POS80", "58MM", "80MM", "RECEIPT", "THERMALPRINTER"}) {
    if (s.find(word) != std::string::npos) return true;
  }
  return false;
}

enum class Commands { Unnamed, EscPos, Star, Other };

// The command set's entries, as vendors write them: "ESC/POS", "ESCPOS",
// "ESC/POS-1.0,Raster", "STAR", "PCL3GUI,PJL".
Commands commandsOf(const std::string& cmd) {
  bool any = false, star = false;
  size_t start = 0;
  while (start <= cmd.size()) {
    size_t end = cmd.find(',', start);
    std::string entry = squeezed(cmd.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? cmd.size() + 1 : end + 1;
    if (entry.empty()) continue;
    any = true;
    if (entry.find("ESCPOS") != std::string::npos) return Commands::EscPos;
    if (startsWith(entry, "STAR")) star = true;
  }
  if (star) return Commands::Star;
  return any ? Commands::Other : Commands::Unnamed;
}

const char* const kStarWarning =
    "this printer takes Star's own commands, not ESC/POS: receipts will not print on it until it is switched to "
    "ESC/POS emulation (where the model offers one)";

// Receipt or not, by maker and model, for a device whose ID names no command set.
void classifyByModel(DeviceIdentity& d) {
  std::string m = upper(d.model);
  switch (makerKind(d.make)) {
    case Maker::Epson:
      // TM receipt printers; TM-C are colour label printers, the rest inkjets and office printers.
      d.receipt = modelStartsWithAny(m, {"TM-", "EU-"}) && !modelStartsWithAny(m, {"TM-C"});
      break;
    case Maker::Star:
      // Star's receipt printers take Star's own commands unless switched over.
      if (modelStartsWithAny(m, {"TSP", "TUP", "SP7", "SP5", "MC-", "MPOP", "SM-", "HSP", "FVP", "BSC"}))
        d.warning = kStarWarning;
      break;
    case Maker::Bixolon:
      d.receipt = modelStartsWithAny(m, {"SRP-", "SPP-", "STP-"});
      break;
    case Maker::Citizen:
      d.receipt = modelStartsWithAny(m, {"CT-S", "CT-E", "CT-D", "CBM-", "CMP-"});
      break;
    case Maker::ReceiptOnly:
      d.receipt = true;
      break;
    case Maker::None:
      d.receipt = saysReceipt(m);
      break;
    case Maker::Office:
    case Maker::Other:
      break;
  }
}

// Whether a model repeats its maker ("HP LaserJet" of "Hewlett-Packard",
// "EPSON TM-T20" of "EPSON").
bool repeatsMaker(const std::string& make, const std::string& model) {
  std::string mu = upper(model);
  std::vector<std::string> spellings = {upper(make)};
  const MakerSpelling* known = makerOf(make);
  if (known && *known->key) spellings.push_back(known->key);
  for (const std::string& s : spellings) {
    if (s.empty() || !startsWith(mu, s)) continue;
    if (mu.size() == s.size() || mu[s.size()] == ' ' || mu[s.size()] == '-' || mu[s.size()] == '_') return true;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The make and model CUPS's usb backend builds the URI from: the ID's, else
// the USB descriptors' ("usb://Xprinter%20/USB%20Printer%20P?serial=...").
void makeAndModelFromUri(const std::string& uri, std::string& make, std::string& model) {
  size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return;
  std::string rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find('?'));
  size_t slash = rest.find('/');
  make = trimSpace(percentDecode(rest.substr(0, slash)));
  model = slash == std::string::npos ? "" : trimSpace(percentDecode(rest.substr(slash + 1)));
}

}  // namespace

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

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
    if (key == "CLASS") key = "CLS";
    if (key == "DESCRIPTION") key = "DES";
    std::string value = trimSpace(field.substr(colon + 1));
    if (!key.empty() && !fields.count(key)) fields[key] = value;
  }
  return fields;
}

DeviceIdentity classifyDevice(const std::string& deviceId, const std::string& uri) {
  std::map<std::string, std::string> id = parseDeviceId(deviceId);
  DeviceIdentity d;
  d.make = id["MFG"];
  d.model = id["MDL"].empty() ? id["DES"] : id["MDL"];
  if (d.model.empty()) makeAndModelFromUri(uri, d.make, d.model);
  // CUPS's stand-ins for what a device did not say.
  if (makerKind(d.make) == Maker::None) d.make.clear();
  std::string placeholder = squeezed(d.model);
  if (placeholder == "PRINTER" || placeholder == "UNKNOWN" || placeholder == "UNKNOWNMODEL") d.model.clear();

  std::string cls = squeezed(id["CLS"]);
  Commands commands = commandsOf(id["CMD"]);
  if (!cls.empty() && cls != "PRINTER") {
    // A scanner or fax function of a multi-function device.
  } else if (commands == Commands::EscPos) {
    d.receipt = true;
  } else if (commands == Commands::Star) {
    d.warning = kStarWarning;
  } else if (commands == Commands::Unnamed) {
    classifyByModel(d);
  }

  if (d.make.empty()) d.label = d.model;
  else if (repeatsMaker(d.make, d.model)) d.label = d.model;
  else d.label = trimSpace(d.make + " " + d.model);
  if (d.label.empty()) d.label = "USB printer";
  return d;
}
