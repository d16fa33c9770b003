/*
 * Checks the steps of the printer search on literal inputs: reading a subnet setting, listing a
 * subnet's hosts, judging the bytes a host answers, and merging probe results with CUPS's devices
 * and the registrations. The tests share no state, and each feeds its inputs straight to the
 * functions the search is built from. The merge test alone chains two steps, passing what
 * announcedPrinters returns on to mergeFound.
 */
#include <gtest/gtest.h>

#include "printer_search.h"
#include "subnet_probe.h"
#include "usb_printers.h"

namespace {

TEST(PrinterSearch, SubnetsASettingNames) {
  struct Case {
    const char* setting;
    std::vector<std::string> subnets;  // empty with `refused`
    const char* refused;
  };
  const Case cases[] = {
      {"10.77.0.0/24", {"10.77.0.0/24"}, ""},
      {" 10.77.0.9/24 , 192.168.1.64/26", {"10.77.0.0/24", "192.168.1.64/26"}, ""},
      {"10.77.0.9", {"10.77.0.9/32"}, ""},
      {"10.0.0.0/16", {}, "search_subnets: 10.0.0.0/16 is wider than a /24: name the /24s to search"},
      {"10.77.0.0/33", {}, "search_subnets: 10.77.0.0/33 is not an IPv4 subnet (like 192.168.1.0/24)"},
      {"printer.lan/24", {}, "search_subnets: printer.lan/24 is not an IPv4 subnet (like 192.168.1.0/24)"},
      {"10.77.0.0/", {}, "search_subnets: 10.77.0.0/ is not an IPv4 subnet (like 192.168.1.0/24)"},
  };
  for (const Case& c : cases) {
    Result<std::vector<Subnet>> parsed = parseSubnets(c.setting);
    // An accepted setting has an empty `refused`, and errorText is expected to give "<nil>" when
    // there is no error.
    EXPECT_EQ(errorText(parsed.err), *c.refused ? c.refused : "<nil>") << c.setting;
    std::vector<std::string> texts;
    // Runs for refused settings too, which checks that they yield no subnets beside the error.
    for (const Subnet& s : parsed.value) texts.push_back(subnetText(s));
    EXPECT_EQ(texts, c.subnets) << c.setting;
  }
}

TEST(PrinterSearch, HostsOfASubnetLeaveOutItsEdgesAndThePC) {
  Subnet s24 = parseSubnets("10.77.0.0/24").value.at(0);
  s24.own = (10u << 24) | (77u << 16) | 5;
  std::vector<uint32_t> hosts = subnetHosts(s24);
  EXPECT_EQ(hosts.size(), 253u);  // .1 to .254 without the PC's .5
  EXPECT_EQ(hosts.front() & 0xff, 1u);
  EXPECT_EQ(hosts.back() & 0xff, 254u);
  // A /32 and a /31 have no edges to leave out, so they keep their one and two addresses.
  EXPECT_EQ(subnetHosts(parseSubnets("10.77.0.9").value.at(0)).size(), 1u);
  EXPECT_EQ(subnetHosts(parseSubnets("10.77.0.8/31").value.at(0)).size(), 2u);
}

TEST(PrinterSearch, OnlyAnEscPosStatusAnswerMakesAReceiptPrinter) {
  // 0x1a is 0x12 with the offline bit 0x08 added. "2" passes but "200 OK" does not, so the whole
  // answer has to fit and not just its first byte. Strings holding zero bytes are given a length,
  // as they would otherwise end at the first one.
  const std::pair<std::string, bool> cases[] = {
      {"\x12", true},                           // ready
      {"\x1a", true},                           // offline: a receipt printer all the same
      {std::string("\x10\x00\x00\x00\x12", 5), true},  // its automatic status block first
      {"", false},                              // silent, as an office printer's raw port
      {"\x12\x12", false},                      // two answers to one request
      {"2", true},                              // 0x32 is of the shape
      {"200 OK\r\n", false},                    // a talker whose first byte happens to fit
      {"HTTP/1.1 400 Bad Request\r\n", false},
      {"@PJL", false},
      {std::string("\x10\x00", 2), false},      // a block cut short
  };
  for (const auto& [bytes, receipt] : cases) EXPECT_EQ(answersAsReceiptPrinter(bytes), receipt) << bytes;
}

TEST(PrinterSearch, MergesWhatCupsAnnouncesWithWhatAnsweredAndMarksTheRegistered) {
  // The lpd and usb devices have receipt printer IDs, so only their scheme can be what excludes
  // them. The second device has its own port and a trailing slash to cut.
  std::vector<CupsDevice> devices = {
      {"socket://10.77.0.10", "MFG:EPSON;MDL:TM-T20III;CMD:ESC/POS;", "EPSON TM-T20III", "EPSON TM-T20III"},
      {"socket://10.77.0.20:9101/", "MFG:EPSON;MDL:TM-m30;", "EPSON TM-m30", ""},
      {"socket://10.77.0.11", "MFG:HP;MDL:LaserJet 400;CMD:PCL,PJL;", "HP LaserJet", ""},
      {"lpd://10.77.0.12/queue", "MFG:EPSON;MDL:TM-T88V;", "", ""},
      {"usb://EPSON/TM-T20", "MFG:EPSON;MDL:TM-T20;", "", ""},
  };
  std::vector<FoundPrinter> announced = announcedPrinters(devices);
  ASSERT_EQ(announced.size(), 3u);  // the socket:// ones
  EXPECT_EQ(announced[1].address, "10.77.0.20:9101");

  // One registration lacks its port and must still match; the other has exactly a probed address
  // but the wrong type.
  Printer counter;
  counter.id = 7;
  counter.name = "Counter";
  counter.type = "lan";
  counter.address = "10.77.0.10";  // registered without its port
  Printer queue;
  queue.id = 8;
  queue.name = "Queue";
  queue.type = "usb";
  queue.address = "10.77.0.13:9100";
  // Four addresses go in: .10 from both sources, .13 only answered, .20 only announced as a
  // receipt model, and .11 only announced as an office printer. The last is dropped, leaving
  // three.
  std::vector<FoundPrinter> found =
      mergeFound({"10.77.0.10:9100", "10.77.0.13:9100"}, announced, {counter, queue});
  ASSERT_EQ(found.size(), 3u) << "the office printer CUPS announced did not answer and is left out";
  EXPECT_EQ(found[0].address, "10.77.0.10:9100");
  EXPECT_TRUE(found[0].answered);
  EXPECT_TRUE(found[0].announced);
  EXPECT_EQ(found[0].model, "TM-T20III");
  EXPECT_EQ(found[0].registeredName, "Counter");
  EXPECT_EQ(found[0].registeredID, 7);
  EXPECT_EQ(found[1].address, "10.77.0.13:9100");
  EXPECT_EQ(found[1].registeredName, "") << "only a lan registration is at an address";
  EXPECT_EQ(found[2].address, "10.77.0.20:9101");
  EXPECT_FALSE(found[2].answered) << "announced as a receipt model: listed though it was not probed";
}

}  // namespace
