#pragma once
// USB printers that CUPS can see but that have no raw queue yet: found through
// CUPS's own device discovery (what lpinfo -v lists), and set up with one
// raw queue each, so ESC/POS bytes reach the printer untouched. Nothing here
// opens a USB device itself.

#include <map>
#include <string>
#include <vector>

#include "error.h"

/// A device as CUPS-Get-Devices reports it.
struct CupsDevice {
  std::string uri;
  std::string id;            // IEEE 1284 device ID
  std::string info;          // e.g. "EPSON TM-T20II"
  std::string makeAndModel;
};

/// A queue as CUPS-Get-Printers reports it.
struct CupsQueue {
  std::string name;
  std::string deviceUri;
  std::string makeAndModel;
  bool raw = false;  // no driver: the bytes pass untouched
  int state = 3;     // IPP printer-state: 3 idle, 4 processing, 5 stopped
  bool accepting = true;
  std::string message;
};

/// A USB printer without a raw queue, as the listings show it.
struct UsbPrinter {
  std::string uri;
  std::string make;
  std::string model;
  bool receipt = false;      // speaks ESC/POS, or a known receipt model
  std::string driverQueue;   // a queue with a driver for the device, which may garble receipts
};

/// The fields of an IEEE 1284 device ID ("MFG:EPSON;MDL:TM-T20;CMD:ESC/POS;"),
/// keys upper-cased and long names folded into the short ones (MANUFACTURER
/// to MFG, MODEL to MDL, COMMAND SET to CMD).
std::map<std::string, std::string> parseDeviceId(const std::string& id);

/// Whether a printer is a receipt printer: its command set names ESC/POS, or
/// a word of its model starts as a known receipt line's models do.
bool isReceiptPrinter(const std::string& model, const std::string& commandSet);

/// A CUPS queue name for the printer (letters, digits, "-" and "_"; from the
/// model, with the make in front unless the model already starts with it),
/// made unique against `taken` by a "_2", "_3" ... suffix, as CUPS compares
/// names, without regard to case.
std::string queueNameFor(const std::string& make, const std::string& model, const std::vector<std::string>& taken);

/// The USB devices that have no raw queue, receipt printers first, each with
/// the driver queue it may have; otherwise in CUPS's order.
std::vector<UsbPrinter> usbPrintersToSetUp(const std::vector<CupsDevice>& devices,
                                           const std::vector<CupsQueue>& queues);

/// The queues of the CUPS server lp uses. Error when CUPS does not answer.
Result<std::vector<CupsQueue>> cupsQueues();

/// The devices CUPS's backends named in `schemes` ("usb", "snmp,dnssd")
/// discover within `seconds`. Error when CUPS does not answer.
Result<std::vector<CupsDevice>> cupsDevices(const char* schemes, int seconds);

/// The USB devices CUPS discovers (its usb backend). Error when CUPS does not answer.
Result<std::vector<CupsDevice>> cupsUsbDevices();

/// usbPrintersToSetUp on what CUPS reports now; empty when CUPS does not answer.
std::vector<UsbPrinter> listUsbPrinters();

/// Creates an enabled, accepting raw queue for the USB device `uri`, named by
/// queueNameFor, and returns its name. When CUPS refuses: "CUPS did not let
/// this user add a printer: ask the PC's administrator to add you to the
/// lpadmin group, or to set up the queue".
Result<std::string> createRawQueue(const std::string& uri);

/// Deletes the queue `name` again; a failure is logged, not returned.
void deleteRawQueue(const std::string& name);
