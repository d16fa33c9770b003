/*
 * Checks how USB printers are recognised, named and chosen for set-up, using literal devices and
 * queues instead of asking CUPS. The first three tests take device ID parsing, receipt detection
 * and queue naming separately. The last passes whole lists through the selection, where the device
 * ID and command set decide the result together.
 */
#include "usb_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(UsbPrinters, DeviceIdFields) {
  auto id = parseDeviceId("MANUFACTURER:EPSON; MODEL: TM-T88V ;COMMAND SET:ESC/POS;CLS:PRINTER;broken;MDL:ignored");
  EXPECT_EQ(id["MFG"], "EPSON");
  EXPECT_EQ(id["MDL"], "TM-T88V");  // the first of the two spellings
  EXPECT_EQ(id["CMD"], "ESC/POS");
  EXPECT_EQ(id["CLS"], "PRINTER");
  // A field without a colon adds no key. count is used because operator[] would insert the missing
  // key.
  EXPECT_EQ(id.count("BROKEN"), 0u);
  EXPECT_TRUE(parseDeviceId("").empty());
}

TEST(UsbPrinters, ReceiptPrinters) {
  // ESCPL2 and ESCPR7 begin with ESC too, yet must not pass for ESC/POS.
  struct Case {
    const char *model, *cmd;
    bool receipt;
  } cases[] = {
      {"Thing", "ESC/POS", true},
      {"X1", "PJL,ESCPOS", true},
      {"X1", "esc/pos", true},
      {"TM-T20II", "", true},
      {"STAR TSP143IIIU", "", true},
      {"XP-58IIH", "", true},
      {"80mm Thermal Receipt Printer", "", true},
      {"ET-2750 Series", "ESCPL2,BDC,D4,D4PX,ESCPR7", false},
      {"HP LaserJet P1102", "ZJS,PJL,ACL", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isReceiptPrinter(c.model, c.cmd), c.receipt) << c.model;
}

TEST(UsbPrinters, QueueNames) {
  EXPECT_EQ(queueNameFor("EPSON", "TM-T20II", {}), "EPSON_TM-T20II");
  EXPECT_EQ(queueNameFor("HP", "HP LaserJet P1102 (USB)", {}), "HP_LaserJet_P1102_USB");
  EXPECT_EQ(queueNameFor("", "", {}), "USB_printer");
  // The first taken name differs only in case and still blocks the plain name; _2 is taken as
  // well, leaving _3.
  EXPECT_EQ(queueNameFor("EPSON", "TM-T20II", {"epson_tm-t20ii", "EPSON_TM-T20II_2"}), "EPSON_TM-T20II_3");
  // The two UTF-8 bytes of ü give one underscore, as does the space with #.
  EXPECT_EQ(queueNameFor("Acme", "Küche/Bar #1", {}), "Acme_K_che_Bar_1");
}

TEST(UsbPrinters, OnlyDevicesWithoutARawQueueReceiptPrintersFirst) {
  std::vector<CupsDevice> devices = {
      {"usb://HP/P1102", "MFG:HP;MDL:LaserJet P1102;", "HP", ""},
      {"usb://EPSON/TM-T20", "MFG:EPSON;MDL:TM-T20;CMD:ESC/POS;", "EPSON TM-T20", ""},
      {"usb://Star/TSP100", "MFG:Star;MDL:TSP100;", "", ""},
      {"usb://Citizen/CT-S310", "", "Citizen CT-S310", "Citizen CT-S310"},
      {"socket://192.168.1.9", "MFG:EPSON;MDL:TM-T88;", "", ""},
  };
  std::vector<CupsQueue> queues = {
      {"Star", "usb://Star/TSP100", "Local Raw Printer", true},
      {"Text", "usb://EPSON/TM-T20", "Generic Text-Only", false},
  };
  std::vector<UsbPrinter> list = usbPrintersToSetUp(devices, queues);
  // Five devices less the Star, which has a raw queue, and the socket device, which is not USB.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uri, "usb://EPSON/TM-T20");
  EXPECT_EQ(list[0].driverQueue, "Text");
  EXPECT_TRUE(list[0].receipt);
  EXPECT_EQ(list[1].uri, "usb://Citizen/CT-S310");
  EXPECT_EQ(list[1].model, "Citizen CT-S310");  // no device ID: CUPS's make and model
  EXPECT_TRUE(list[1].receipt);
  EXPECT_EQ(list[2].uri, "usb://HP/P1102");
  EXPECT_FALSE(list[2].receipt);
}

}  // namespace
