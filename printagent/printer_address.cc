#include "printer_address.h"

#include <arpa/inet.h>

#include <cctype>

#include "log.h"

namespace {

bool validPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

// An IPv6 address, optionally with a zone ("fe80::1%eth0") as link-local
// printers need one.
bool isIPv6(const std::string& host) {
  size_t percent = host.find('%');
  std::string bare = host.substr(0, percent);
  if (percent != std::string::npos) {
    std::string zone = host.substr(percent + 1);
    if (zone.empty()) return false;
    for (unsigned char c : zone) {
      if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
  }
  in6_addr ignored{};
  return inet_pton(AF_INET6, bare.c_str(), &ignored) == 1;
}

bool isIPv4(const std::string& host) {
  in_addr ignored{};
  return inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

// RFC 1123 labels. A host of digits and dots only is meant as an IPv4
// address: "192.168.1" is a typo, not a name (the resolver would take it as
// 192.168.0.1 and print on another machine).
bool isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.find_first_not_of("0123456789.") == std::string::npos) return false;
  size_t start = 0;
  std::string name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    std::string label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
      if (!std::isalnum(c) && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<PrinterAddress> parsePrinterAddress(const std::string& text) {
  auto fail = [&](const std::string& why) { return Result<PrinterAddress>{{}, makeError(why)}; };
  PrinterAddress a;
  a.port = std::to_string(kRawPrintPort);
  if (isIPv6(text)) {
    a.host = text;
    a.ipv6 = true;
    return {a, nullptr};
  }
  size_t afterHost = 0;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    a.host = text.substr(1, close - 1);
    if (!isIPv6(a.host)) return fail(quote(text.substr(0, close + 1)) + " is not an IPv6 address");
    a.ipv6 = true;
    afterHost = close + 1;
    if (afterHost < text.size() && text[afterHost] != ':') return fail("unexpected " + quote(text.substr(afterHost)) + " after ']' in address");
  } else {
    afterHost = text.find(':');
    if (afterHost == std::string::npos) afterHost = text.size();
    a.host = text.substr(0, afterHost);
    if (a.host.find_first_of("[]") != std::string::npos) return fail("unexpected '[' or ']' in address");
    if (text.find(':', afterHost + 1) != std::string::npos && afterHost < text.size())
      return fail("too many colons in address (an IPv6 address with a port goes in brackets: [ADDRESS]:PORT)");
  }
  // The resolver would take no host for this machine itself.
  if (a.host.empty()) return fail("no host in address");
  if (afterHost < text.size()) {
    a.port = text.substr(afterHost + 1);
    if (!validPort(a.port)) return fail("port " + quote(a.port) + " is not a number from 1 to 65535");
  }
  return {a, nullptr};
}

std::string printerAddressText(const PrinterAddress& address) {
  return (address.ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

Result<std::string> registrableAddress(const std::string& text) {
  std::string t = trimSpace(text);
  auto refuse = [&](const std::string& why) {
    return Result<std::string>{"", makeError("--add-lan " + quote(t) + ": " + why +
                                                 "; give the printer's IP address, optionally with its port: "
                                                 "192.168.1.50, 192.168.1.50:9100 or [fe80::1]:9100")};
  };
  if (t.empty()) return refuse("no address");
  Result<PrinterAddress> a = parsePrinterAddress(t);
  if (!a.ok()) return refuse(errorText(a.err));
  if (a.value.ipv6) return {printerAddressText(a.value), nullptr};
  if (!isIPv4(a.value.host) && !isHostName(a.value.host)) return refuse("not an IP address or host name");
  return {t, nullptr};
}
