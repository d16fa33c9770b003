#include "address_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

TEST(AddressCheck, EndpointNamesThePortPrintedTo) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"},
      {" 192.168.1.50:9101 ", "192.168.1.50:9101"},
      {"printer.local", "printer.local:9100"},
      {"   ", ""},
  };
  for (const auto& [target, endpoint] : cases) EXPECT_EQ(printer_endpoint(target), endpoint) << target;
}

TEST(AddressCheck, WarnsInBothLanguagesOnlyWhenNothingAnswered) {
  auto quiet = nlohmann::json::parse(address_check_json("192.168.1.50:9100", false));
  EXPECT_EQ(quiet["reachable"], false);
  EXPECT_EQ(quiet["address"], "192.168.1.50:9100");
  EXPECT_EQ(quiet["english"],
            "No printer answered at 192.168.1.50:9100. Saved anyway; check the address and that the printer is on.");
  EXPECT_NE(quiet["hindi"].get<std::string>().find("192.168.1.50:9100"), std::string::npos);

  auto answered = nlohmann::json::parse(address_check_json("127.0.0.1:9100", true));
  EXPECT_EQ(answered["reachable"], true);
  EXPECT_EQ(answered["english"], "");
}

TEST(AddressCheck, ConnectsOnlyWhereSomethingListens) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_TRUE(printer_answers(endpoint));
  close(listener);
  EXPECT_FALSE(printer_answers(endpoint)) << "nothing listens there any more";
  EXPECT_FALSE(printer_answers("127.0.0.1"));
}
