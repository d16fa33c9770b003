/*
 * Checks the two pure functions behind USB printer set-up, queue naming and the choice of devices
 * to offer, on hand-written lists, so no CUPS server is needed. Names are compared whole, while
 * the device list is checked for its filtering, its order and the fields a listing shows.
 */
#include "usb_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(UsbPrinters, QueueNames) {
  struct Case {
    const char* label;
    // Matched without regard to case: "epson_tm-t20ii" blocks the plain name and "_2" is in use,
    // so the fourth case gets "_3".
    std::vector<std::string> taken;
    // A run of replaced characters gives one "_" (" #" in the Acme case), and none is left at the
    // end.
    const char* name;
  } cases[] = {
      {"EPSON TM-T20II", {}, "EPSON_TM-T20II"},
      {"HP LaserJet P1102 (USB)", {}, "HP_LaserJet_P1102_(USB)"},
      {"", {}, "USB_printer"},
      {"EPSON TM-T20II", {"epson_tm-t20ii", "EPSON_TM-T20II_2"}, "EPSON_TM-T20II_3"},
      // UTF-8 is kept; what CUPS or lp refuse, controls and bidirectional marks are not.
      {"Acme Küche/Bar #1", {}, "Acme_Küche_Bar_1"},
      {"TVS RP 3160 गोल्ड", {}, "TVS_RP_3160_गोल्ड"},
      {"佳博 热敏小票打印机", {}, "佳博_热敏小票打印机"},
      {"a'b\"c?d\\e@f%g\th\x7fi", {}, "a_b_c_d_e_f_g_h_i"},
      {"x\u202ey\xc2\x85z\xff", {}, "x_y_z"},
  };
  for (const Case& c : cases) EXPECT_EQ(queueNameFor(c.label, c.taken), c.name) << c.label;
  // At most 127 bytes, with room for a suffix, never cut inside a character.
  std::string longName = queueNameFor(std::string(60, 'a') + std::string(30, '\xe0') , {});
  std::string hindi;
  for (int i = 0; i < 60; i++) hindi += "\u0917";
  std::string cut = queueNameFor(hindi, {});
  // The 60 letters take 180 bytes; a cut at 123 or less lets a suffix of up to four bytes fit.
  EXPECT_LE(cut.size() + 4, 127u);
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(cut, hindi.substr(0, cut.size()));
  EXPECT_EQ(queueNameFor(hindi, {cut}), cut + "_2");
  // The stray 0xE0 bytes start no valid sequence, so the whole tail goes.
  EXPECT_EQ(longName, std::string(60, 'a'));
}

TEST(UsbPrinters, OnlyDevicesWithoutARawQueueReceiptPrintersFirst) {
  std::vector<CupsDevice> devices = {
      {"usb://HP/P1102", "MFG:HP;MDL:LaserJet P1102;", "HP", ""},
      {"usb://EPSON/TM-T20", "MFG:EPSON;MDL:TM-T20;CMD:ESC/POS;", "EPSON TM-T20", ""},
      {"usb://Star/TSP100", "MFG:Star;CMD:STAR;MDL:TSP100;", "", ""},
      {"usb://Star/TSP143", "MFG:Star;CMD:STAR;MDL:TSP143 (STR_T-001);", "", ""},
      {"usb://Citizen/CT-S310", "", "Citizen CT-S310", "Citizen CT-S310"},
      {"socket://192.168.1.9", "MFG:EPSON;MDL:TM-T88;", "", ""},
  };
  std::vector<CupsQueue> queues = {
      {"Star", "usb://Star/TSP100", "Local Raw Printer", true},
      {"Text", "usb://EPSON/TM-T20", "Generic Text-Only", false},
  };
  std::vector<UsbPrinter> list = usbPrintersToSetUp(devices, queues);
  // Six devices less the TSP100, which has a raw queue, and the socket printer, which is not USB.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].uri, "usb://EPSON/TM-T20");
  EXPECT_EQ(list[0].driverQueue, "Text");
  EXPECT_TRUE(list[0].receipt);
  EXPECT_EQ(list[1].uri, "usb://Citizen/CT-S310");
  EXPECT_EQ(list[1].label, "Citizen CT-S310");  // no device ID: the URI's make and model
  EXPECT_TRUE(list[1].receipt);
  // First in the input, yet listed after both receipt printers.
  EXPECT_EQ(list[2].uri, "usb://HP/P1102");
  EXPECT_FALSE(list[2].receipt);
  EXPECT_EQ(list[3].uri, "usb://Star/TSP143");
  EXPECT_FALSE(list[3].receipt);
  EXPECT_NE(list[3].warning, "");
}

}  // namespace
