#include "printer_key.h"

#include <gtest/gtest.h>

namespace {

Printer printer(const std::string& type, const std::string& address) {
  Printer p;
  p.type = type;
  p.address = address;
  return p;
}

// One printer under any spelling of its address has one key, so it gets one
// lane and one status entry.
TEST(PrinterKey, OneKeyPerPhysicalPrinter) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"127.0.0.1:9100", "lan 127.0.0.1:9100"},
      {"127.1:9100", "lan 127.0.0.1:9100"},
      {"127.0.0.1", "lan 127.0.0.1:9100"},
      {"127.0.0.1:09100", "lan 127.0.0.1:9100"},
      {"192.168.1.50", "lan 192.168.1.50:9100"},
      {"192.168.1.50:9101", "lan 192.168.1.50:9101"},
      {"Printer.Shop.LAN.", "lan printer.shop.lan:9100"},
      {"[0:0:0:0:0:0:0:1]:9100", "lan [::1]:9100"},
      {"::1", "lan [::1]:9100"},
      {"[FE80::1%eth0]", "lan [fe80::1%eth0]:9100"},
      {"not an address:x", "lan not an address:x"},  // kept as given; dialling says why
  };
  for (const Case& c : cases) EXPECT_EQ(printerKey(printer("lan", c.address)), c.key) << c.address;
  // A queue's name is its own.
  EXPECT_EQ(printerKey(printer("usb", "Counter")), "usb Counter");
  EXPECT_NE(printerKey(printer("usb", "Counter")), printerKey(printer("usb", "counter")));
}

}  // namespace
