#pragma once
// What a printer CUPS discovers is, from its whole IEEE 1284 device ID (maker
// and model together, its command set, its class) or, when it sends none,
// from the make and model CUPS's usb backend puts in its URI: whether the
// shop's ESC/POS receipts print on it, and what to call it.

#include <map>
#include <string>

/// The fields of an IEEE 1284 device ID ("MFG:EPSON;MDL:TM-T20;CMD:ESC/POS;"),
/// keys upper-cased and long names folded into the short ones (MANUFACTURER
/// to MFG, MODEL to MDL, COMMAND SET to CMD, CLASS to CLS, DESCRIPTION to
/// DES); the first of two spellings wins.
std::map<std::string, std::string> parseDeviceId(const std::string& id);

/// A discovered printer as the listings show it.
struct DeviceIdentity {
  std::string make;   // as the device names its maker; "" for a placeholder ("Unknown", "Printer")
  std::string model;
  std::string label;  // make and model for a person, the maker not repeated ("HP LaserJet P1102")
  bool receipt = false;  // takes ESC/POS: the shop's receipts print on it
  std::string warning;   // why receipts will not print on it as it is; "" when nothing is known against it
};

/// Classifies a device by its ID `deviceId` and, when the ID names no model,
/// by the make and model in its `uri` ("usb://EPSON/TM-T20II?serial=..."). A
/// receipt printer is one whose command set names ESC/POS or, without a
/// command set, a maker's receipt line (Epson TM, Bixolon SRP, Citizen CT-S,
/// the makers of nothing else, "POS-58" models of no named maker). A command
/// set of Star's own is warned about; any other command set is not a
/// receipt printer's.
DeviceIdentity classifyDevice(const std::string& deviceId, const std::string& uri);

/// `text` with %XX escapes decoded (a malformed escape stays as it is).
std::string percentDecode(const std::string& text);
