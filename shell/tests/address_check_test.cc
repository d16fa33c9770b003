/*
 * Tests how a typed printer address becomes an endpoint, whether something answers there, and what
 * is then reported. The connection cases open listeners on loopback ports, so they need no
 * printer. printer_endpoint yields the normalized text that printer_answers takes, and
 * printer_check_address is tried as the whole command, with a mutex the caller supplies.
 */
#include "address_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "loopback_port.h"
#include "bridge_commands.h"

// An empty endpoint means the text is no usable address. The port is read as a number, so 09101
// comes back as 9101, and a missing one becomes 9100. The address keeps its spelling: the long
// form of ::1 is not shortened.
TEST(AddressCheck, EndpointNamesThePortPrintedTo) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"},
      {" 192.168.1.50:9101 ", "192.168.1.50:9101"},
      {"192.168.1.50:09101", "192.168.1.50:9101"},
      {"[::1]:9100", "[::1]:9100"},
      {"[::1]", "[::1]:9100"},
      {"[::1]:9101", "[::1]:9101"},
      {" ::1 ", "[::1]:9100"},
      {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]:9100"},
      {"::1:9100", "[::1:9100]:9100"},  // all address: a port needs brackets
      // Names would need a lookup; ports outside 1..65535 and junk are no address.
      {"printer.local", ""},
      {"localhost:9100", ""},
      {"192.168.1.50:0", ""},
      {"192.168.1.50:65536", ""},
      {"192.168.1.50:91x", ""},
      {"192.168.1.50:", ""},
      {"192.168.1", ""},
      {"[::1]9100", ""},
      {"[10.0.0.1]:9100", ""},
      {"1:2:3", ""},
      {"   ", ""},
  };
  for (const auto& [target, endpoint] : cases) EXPECT_EQ(printer_endpoint(target), endpoint) << target;
}

TEST(AddressCheck, WarnsInBothLanguagesOnlyWhenNothingAnswered) {
  auto quiet = nlohmann::json::parse(address_check_json("192.168.1.50:9100", false).dump());
  EXPECT_EQ(quiet["reachable"], false);
  EXPECT_EQ(quiet["address"], "192.168.1.50:9100");
  EXPECT_EQ(quiet["english"],
            "No printer answered at 192.168.1.50:9100. Check the address and that the printer is on. Save it anyway?");
  EXPECT_NE(quiet["hindi"].get<std::string>().find("192.168.1.50:9100"), std::string::npos);

  auto answered = nlohmann::json::parse(address_check_json("127.0.0.1:9100", true).dump());
  EXPECT_EQ(answered["reachable"], true);
  EXPECT_EQ(answered["english"], "");
}

TEST(AddressCheck, ConnectsOnlyWhereSomethingListens) {
  std::string endpoint;
  {
    // The inner scope closes this listener, so the same endpoint is tried once with a listener and
    // once without.
    LoopbackPort listener = bindLoopbackPort(true);
    ASSERT_NE(listener.port, 0);
    endpoint = listener.address();
    EXPECT_TRUE(printer_answers(endpoint));
  }
  EXPECT_FALSE(printer_answers(endpoint)) << "nothing listens there any more";
  // Without a port this counts as no answer; printer_endpoint has to add one first.
  EXPECT_FALSE(printer_answers("127.0.0.1"));

  LoopbackPort on_ipv6 = bindLoopbackPort6(true);
  ASSERT_NE(on_ipv6.port, 0);
  EXPECT_TRUE(printer_answers(printer_endpoint(on_ipv6.address())));
}

TEST(AddressCheck, OnlyNumericAddressesAndOneCheckAtATime) {
  LoopbackPort listener = bindLoopbackPort(true);
  ASSERT_NE(listener.port, 0);
  std::mutex one;
  CommandOutcome answered = printer_check_address(listener.address(), &one);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(nlohmann::json::parse(answered.value())["reachable"], true);

  EXPECT_THAT(printer_check_address("printer.local", &one).error(), ::testing::StartsWith("Enter the printer's IP address"));
  // Taken only now because the successful check above needs the mutex free. The next call must
  // give up at once: waiting for a mutex its own thread holds would not end.
  std::lock_guard<std::mutex> running(one);
  EXPECT_EQ(printer_check_address(listener.address(), &one).error(),
            "Another address check is running; try again in a moment.");
}
