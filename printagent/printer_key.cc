#include "printer_key.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "printer_address.h"

namespace {

// A host in one spelling: a numeric address as the system writes it
// ("127.1" and "127.0.0.1" are one printer, as are "::1" and "0::1"), a name
// in lower case without a final dot.
std::string canonicalHost(const std::string& host, bool ipv6) {
  char text[INET6_ADDRSTRLEN];
  if (ipv6) {
    size_t zone = host.find('%');
    in6_addr a{};
    if (::inet_pton(AF_INET6, host.substr(0, zone).c_str(), &a) != 1 || !::inet_ntop(AF_INET6, &a, text, sizeof text)) {
      return host;
    }
    return text + (zone == std::string::npos ? "" : host.substr(zone));
  }
  in_addr a{};
  if (::inet_aton(host.c_str(), &a) == 1 && ::inet_ntop(AF_INET, &a, text, sizeof text)) return text;
  std::string name = host;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

std::string printerKey(const Printer& printer) {
  if (printer.type != "lan") return printer.type + " " + printer.address;
  Result<PrinterAddress> parsed = parsePrinterAddress(printer.address);
  if (!parsed.ok()) return printer.type + " " + printer.address;
  PrinterAddress a = parsed.value;
  a.host = canonicalHost(a.host, a.ipv6);
  a.port = std::to_string(std::stoi(a.port));  // "09100" is 9100
  return "lan " + printerAddressText(a);
}
