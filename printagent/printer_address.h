#pragma once
// A network printer's address, in one place: what --add-lan takes, what the
// print path dials and what the printer search reports. "host", "host:port",
// "[v6]", "[v6]:port" and a bare IPv6 address are understood; the port is
// 9100 (raw printing) when none is given.

#include <string>

#include "error.h"

/// The raw printing port a network printer listens on unless told otherwise.
inline constexpr int kRawPrintPort = 9100;

struct PrinterAddress {
  std::string host;  // a name, an IPv4 address, or an IPv6 one without brackets (a zone "%eth0" kept)
  std::string port;  // digits, 1 to 65535
  bool ipv6 = false;
};

/// Splits `text` into host and port. A text that is an IPv6 address as a
/// whole is that address at port 9100 ("::1:9100" too: brackets set a port).
/// Errors name what is wrong: "port \"X\" is not a number from 1 to 65535",
/// "missing ']' in address", "\"[X]\" is not an IPv6 address", ...
Result<PrinterAddress> parsePrinterAddress(const std::string& text);

/// "host:port", or "[v6]:port".
std::string printerAddressText(const PrinterAddress& address);

/// What --add-lan registers for `text` (white space at both ends dropped): an
/// IPv4 address or host name as given, an IPv6 one as "[v6]:port" so that
/// every reader sees its port. Refuses what cannot name a printer: a host that
/// is neither an IPv4 address (four numbers), an IPv6 address nor a host name
/// (letters, digits, "-" and "." in labels), or a bad port.
Result<std::string> registrableAddress(const std::string& text);
