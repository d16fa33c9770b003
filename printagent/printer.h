#pragma once
// Printer output: the raw bytes of a job go unchanged to a network printer
// over TCP or to a CUPS queue, chosen by the printer's type.

#include <chrono>
#include <string>

#include "api.h"
#include "error.h"

/// Sends `data` by the printer's Type: "lan" over TCP to Address; "usb",
/// "windows" and "bluetooth" to the CUPS queue Address. Any other type (the
/// comparison is case-sensitive) gives "printer type %q is not handled by this
/// agent".
Error sendRaw(const std::string& data, const Printer& printer);

/// Limits of one TCP transfer.
struct TCPLimits {
  std::chrono::milliseconds connect{5000};  // to open the connection
  std::chrono::milliseconds write{15000};   // for the whole transfer
};

/// Connects to `address` (host[:port], port 9100 when it holds no ":"),
/// writes all of `data` and closes. Errors: "connect ADDR: ..." (a port that
/// is not a number from 1 to 65535 among them; nothing is sent) and
/// "write ADDR: write tcp LOCAL->REMOTE: ..." with the port included.
Error sendTCP(const std::string& address, const std::string& data, const TCPLimits& limits = {});
