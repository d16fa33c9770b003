#pragma once
// The printer actions of the command line: listings, registering a printer on
// the server, and queuing test pages. Results go to standard output; errors
// are returned for the entry point to make fatal.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

/// Writes the installed queues and, when set up (the configuration loads and
/// has a token), the station's registered printers as text. Returns the
/// server's error when the registered printers cannot be fetched.
Error listPrintersText(const std::string& configPath);

/// Writes one compact JSON line {default, installed, registered} plus
/// station_id, station_name and store when set up. On a server error nothing
/// is written and the error is returned.
Error listPrintersJSON(const std::string& configPath);

/// What --add-lan/--add-printer register. `lan` wins over `queue`.
struct AddPrinterRequest {
  std::string lan;
  std::string queue;
  std::string name;
  bool autoPrint = false;
  bool isDefault = false;
  int64_t paper = 80;
  std::string type;  // for `queue`: "windows" when empty (--add-printer), "usb" for a queue --add-usb made
};

/// Registers a printer for the configured station and writes
/// "OK: printer #ID "NAME" (TYPE ADDRESS) registered, auto_print=BOOL" from the
/// server's answer. Errors: "not set up yet (...): run with --setup first", or
/// the server's error.
Error addPrinter(const std::string& configPath, const AddPrinterRequest& req);

/// Creates a raw queue for the USB device `uri` (createRawQueue) and registers
/// it on the server as a "usb" printer with the queue name; `req`'s name,
/// auto, default and paper apply. The configuration must be complete first.
/// When the registration fails the queue is deleted again.
Error addUsbPrinter(const std::string& configPath, const std::string& uri, AddPrinterRequest req);

/// Registers the station's printers that `which` names (an id, an address, or
/// "all") again with auto_print `on` (false: the server stops queuing invoices
/// for them), keeping their name, paper and default; writes one
/// "OK: printer #ID ... auto_print=false" line each.
/// Errors: not set up, no such printer, or the server's error.
Error setAutoPrint(const std::string& configPath, const std::string& which, bool on);

/// Registers the station's printer `which` (its id) again under `name`, all
/// else as the server has it; writes its "OK: printer #ID ..." line. Errors:
/// no name, not set up, no such printer, or the server's error.
Error renamePrinter(const std::string& configPath, const std::string& which, const std::string& name);

/// Queues a test page on every registered printer in the server's order,
/// writing one line per success and stopping at the first failure, whose error
/// is returned. With `printer` (its id, "#ID" too) only that printer gets
/// one; "no printer ... is registered" when the station has none of that id.
Error queueTestPages(const std::string& configPath, const std::string& printer = "");

struct UsbPrinter;

/// The listings' part for USB printers that have no raw queue yet (empty when
/// there are none): one line each by its label, receipt printers marked, a
/// warning for one receipts will not print on, and a note for a driver queue.
/// JSON: {device_uri, driver_queue, label, make, model, queue, receipt,
/// warning} each.
std::string usbListingText(const std::vector<UsbPrinter>& usb);
nlohmann::ordered_json usbListingJSON(const std::vector<UsbPrinter>& usb);

/// What a queue with a driver for a USB printer means for receipts: raw jobs
/// pass through it untouched, other programs' prints may not.
std::string driverQueueNote(const std::string& queue);

/// `s` padded with spaces on the right to `width` characters, counted as
/// runeCount counts them (a byte outside valid UTF-8 is one); never cut.
std::string padRight(const std::string& s, size_t width);
