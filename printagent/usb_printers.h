#pragma once
// USB printers that CUPS can see but that have no raw queue yet: found through
// CUPS's own device discovery (what lpinfo -v lists), and set up with one
// raw queue each, so ESC/POS bytes reach the printer untouched. Nothing here
// opens a USB device itself.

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
  std::string label;         // make and model for a person (device_identity.h)
  bool receipt = false;      // takes ESC/POS
  std::string warning;       // why receipts will not print on it as it is
  std::string driverQueue;   // a queue with a driver for the device
  std::string queue;         // the name --add-usb gives its queue now (a removed queue's comes back)
};

/// A CUPS queue name for a printer called `label`: what CUPS accepts of it
/// (UTF-8 letters kept; spaces, controls and / \ ? ' " # @ % as "_"; at most
/// 127 bytes), made unique against `taken` by a "_2", "_3" ... suffix, as
/// CUPS compares names, without regard to case.
std::string queueNameFor(const std::string& label, const std::vector<std::string>& taken);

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
/// queueNameFor, and returns its name. Its error policy is abort-job: a job
/// that fails is reported failed and the queue takes the next one (the agent
/// holds and retries itself), so one failed write never leaves it stopped.
/// When CUPS refuses: "CUPS did not let this user add a printer: ask the
/// PC's administrator to add you to the lpadmin group, or to set up the
/// queue".
Result<std::string> createRawQueue(const std::string& uri);

/// Deletes the queue `name` again; a failure is logged, not returned.
void deleteRawQueue(const std::string& name);
