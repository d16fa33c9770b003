#pragma once
// The printer actions of the command line: listings, registering a printer on
// the server, and queuing test pages.

#include <cstdint>
#include <string>

#include "error.h"

/// Writes the installed queues and, when set up, the station's registered
/// printers as text to standard output.
Error listPrintersText(const std::string& configPath);

/// Writes one compact JSON line {default, installed, registered[, station_id,
/// station_name, store]} to standard output.
Error listPrintersJSON(const std::string& configPath);

/// What --add-lan/--add-printer register. `lan` wins over `queue`.
struct AddPrinterRequest {
  std::string lan;
  std::string queue;
  std::string name;
  bool autoPrint = false;
  bool isDefault = false;
  int64_t paper = 80;
};

/// Registers a printer for the configured station and writes the "OK:" line.
/// An incomplete configuration ends the process.
Error addPrinter(const std::string& configPath, const AddPrinterRequest& req);

/// Queues a test page on every registered printer, stopping at the first failure.
Error queueTestPages(const std::string& configPath);
