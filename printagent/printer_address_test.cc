#include "printer_address.h"

#include <gtest/gtest.h>

namespace {

TEST(PrinterAddress, FormsAndTheAddressTheyMean) {
  struct Case {
    const char* text;
    const char* dialled;  // printerAddressText; empty when refused
    const char* registered;  // registrableAddress; empty when refused
  };
  const Case cases[] = {
      {"192.168.1.50", "192.168.1.50:9100", "192.168.1.50"},
      {"192.168.1.50:9101", "192.168.1.50:9101", "192.168.1.50:9101"},
      {" 192.168.1.50:9101 ", "", "192.168.1.50:9101"},
      {"printer.shop.lan", "printer.shop.lan:9100", "printer.shop.lan"},
      {"[::1]:9101", "[::1]:9101", "[::1]:9101"},
      {"[::1]", "[::1]:9100", "[::1]:9100"},
      {"::1", "[::1]:9100", "[::1]:9100"},
      {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]:9100", "[0:0:0:0:0:0:0:1]:9100"},
      // A bare IPv6 address is all address: its port needs brackets.
      {"::1:9100", "[::1:9100]:9100", "[::1:9100]:9100"},
      {"fe80::1%eth0", "[fe80::1%eth0]:9100", "[fe80::1%eth0]:9100"},
      {"[fe80::1%eth0]:9100", "[fe80::1%eth0]:9100", "[fe80::1%eth0]:9100"},
      // Not addresses.
      {"", "", ""},
      {":9100", "", ""},
      {"192.168.1.50:0", "", ""},
      {"192.168.1.50:65536", "", ""},
      {"192.168.1.50:ipp", "", ""},
      {"192.168.1.50:", "", ""},
      {"192.168.1", "192.168.1:9100", ""},
      {"300.1.1.1", "300.1.1.1:9100", ""},
      {"[192.168.1.50]:9100", "", ""},
      {"[::1", "", ""},
      {"[::1]9100", "", ""},
      {"[::1]:", "", ""},
      {"1:2:3", "", ""},
      {"fe80::1%", "", ""},
      {"http://192.168.1.50", "", ""},
      {"192.168.1.50 9100", "192.168.1.50 9100:9100", ""},
      {"printer_1.lan", "printer_1.lan:9100", ""},
      {"-printer.lan", "-printer.lan:9100", ""},
  };
  for (const Case& c : cases) {
    Result<PrinterAddress> parsed = parsePrinterAddress(c.text);
    EXPECT_EQ(parsed.ok() ? printerAddressText(parsed.value) : "", c.dialled) << c.text << ": " << errorText(parsed.err);
    Result<std::string> reg = registrableAddress(c.text);
    EXPECT_EQ(reg.ok() ? reg.value : "", c.registered) << c.text << ": " << errorText(reg.err);
  }
}

TEST(PrinterAddress, RefusalsSayWhatIsWrongAndWhatIsMeant) {
  EXPECT_EQ(errorText(registrableAddress("192.168.1.50:91x").err),
            "--add-lan \"192.168.1.50:91x\": port \"91x\" is not a number from 1 to 65535; give the printer's IP "
            "address, optionally with its port: 192.168.1.50, 192.168.1.50:9100 or [fe80::1]:9100");
  EXPECT_NE(errorText(registrableAddress("1:2:3").err).find("too many colons in address (an IPv6 address with a port goes in brackets"),
            std::string::npos);
  EXPECT_NE(errorText(registrableAddress("192.168.1").err).find(": not an IP address or host name;"), std::string::npos);
  EXPECT_NE(errorText(registrableAddress("[10.0.0.1]").err).find("\"[10.0.0.1]\" is not an IPv6 address"), std::string::npos);
}

}  // namespace
