#pragma once
// --find-printers: the receipt printers on the PC's networks, from what CUPS's
// network discovery reports (its snmp backend, through the same device
// listing as the USB printers) and from the subnet probe (subnet_probe.h),
// each with its address, make and model where known, and whether it is
// already registered for this station.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.h"
#include "error.h"
#include "subnet_probe.h"

struct CupsDevice;

/// A receipt printer the search found.
struct FoundPrinter {
  std::string address;  // "10.77.0.12:9100", as --add-lan takes it
  std::string make;
  std::string model;
  bool answered = false;  // it answered DLE EOT 1 as an ESC/POS printer
  bool announced = false;  // CUPS's network discovery reported it
  bool receiptModel = false;  // CUPS's device ID or model names a receipt printer
  std::string registeredName;  // the station's printer at this address, if any
  int64_t registeredID = 0;
};

/// What a search did and found.
struct PrinterSearch {
  std::vector<FoundPrinter> printers;
  std::vector<std::string> subnets;  // searched, "10.77.0.0/24"
  ProbeResult probe;
};

/// The network printers among CUPS's devices with the address they print at:
/// socket:// devices (raw printing, port 9100 unless the URI names one).
/// Receipt printers by their device ID or model (as the USB listing tells).
std::vector<FoundPrinter> announcedPrinters(const std::vector<CupsDevice>& devices);

/// Puts the probe's and CUPS's findings together, one entry per address
/// (CUPS's make and model on a probed one), keeps the receipt printers (those
/// that answered, and announced ones CUPS names as receipt printers) and
/// marks those `registered` holds at the same address (port 9100 when none).
std::vector<FoundPrinter> mergeFound(const std::vector<std::string>& answered,
                                     const std::vector<FoundPrinter>& announced,
                                     const std::vector<Printer>& registered);

/// The subnets `setting` names (empty: the PC's own). Refused when the
/// setting is not valid, and where KASSORA_SEARCH_NAMESPACE_ONLY is set
/// (tests, the demo) outside a namespace made with "ip netns add".
Result<std::vector<Subnet>> searchSubnets(const std::string& setting);

/// Runs the search on `subnets`, with the CUPS listing meanwhile.
PrinterSearch searchPrinters(const std::vector<Subnet>& subnets, const std::vector<Printer>& registered);

/// The listing for a person, and for the window: {"connections","printers":[{"address","announced",
/// "answered","make","model","registered","registered_id","registered_name"}],"seconds","subnets","untried"}.
std::string searchText(const PrinterSearch& search);
nlohmann::ordered_json searchJSON(const PrinterSearch& search);

/// --find-printers: searches `subnets` (empty: the configuration's
/// search_subnets, else the PC's own) and writes the listing, text or one JSON
/// line. When set up, the station's registered printers are fetched first
/// (a server error is returned, nothing searched).
Error findPrinters(const std::string& configPath, const std::string& subnets, bool json);
