// The printer search on a network of its own: network namespaces this test
// makes, joined by a bridge, on 10.77.0.0/24 inside them only. The agent's
// namespace holds the agent, a point-of-sale server and a private cupsd (whose
// network backends therefore see only this network); around it a receipt
// printer (the virtual printer), an office printer's raw port that does not
// answer DLE EOT, a host that floods every connection with text, and an
// address where nothing listens. And the IPv6 forms
// without a port, printed at port 9100 on a namespace's own ::1.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "child.h"
#include "file_io.h"
#include "files.h"
#include "printer.h"
#include "private_cups.h"
#include "scripted_pos.h"
#include "test_network.h"
#include "virtual_printer.h"
#include "wait.h"

namespace {

const std::string kAgent = KASSORA_AGENT_BIN;

// What CUPS's snmp backend reports for the two printers on port 9100 (the
// real one would ask them over SNMP, which neither answers here).
const char* const kSnmpStandIn =
    "#!/bin/sh\n"
    "echo 'network socket://10.77.0.10 \"EPSON TM-T20III\" \"EPSON TM-T20III 10.77.0.10\" "
    "\"MFG:EPSON;MDL:TM-T20III;CMD:ESC/POS;\" \"\"'\n"
    "echo 'network socket://10.77.0.11 \"HP LaserJet 400\" \"HP LaserJet 400 10.77.0.11\" "
    "\"MFG:HP;MDL:LaserJet 400;CMD:PCL,PJL;\" \"\"'\n";

struct SearchNetwork : ::testing::Test {
  TestNetwork net;
  std::string agentNs, receiptNs, officeNs, closedNs;
  VirtualPrinterStart receipt, office;
  std::mutex mu;
  std::vector<std::string> receiptConnections;  // the bytes of each connection the receipt printer took
  // A host that floods every connection with text whose first byte has the
  // status answer's shape ("2" is 0x32), as a hostile or chatty service might.
  OwnedFd talkerListener;
  std::atomic<bool> talking{true};
  std::unique_ptr<TestThread> talker;
  std::unique_ptr<ScriptedPos> pos;
  std::unique_ptr<PrivateCups> cups;
  ScratchDir dir;
  std::string configPath = dir / "config.json";

  void TearDown() override {
    talking = false;
    if (talkerListener.valid()) ::shutdown(talkerListener.get(), SHUT_RDWR);
  }

  void SetUp() override {
    ASSERT_EQ(net.error, "");
    agentNs = net.addHost("agent", 1);
    receiptNs = net.addHost("receipt", 10);
    officeNs = net.addHost("office", 11);
    closedNs = net.addHost("closed", 12);
    std::string talkerNs = net.addHost("talker", 13);
    ASSERT_EQ(net.error, "");
    ASSERT_TRUE(net.runInside(talkerNs, [&] {
      talkerListener = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(9100);
      a.sin_addr.s_addr = htonl((10u << 24) | (77u << 16) | 13);
      ASSERT_EQ(::bind(talkerListener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errnoString(errno);
      ASSERT_EQ(::listen(talkerListener.get(), 8), 0);
    }));
    talker = std::make_unique<TestThread>("the talker", [this] {
      while (talking) {
        pollfd p{talkerListener.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        OwnedFd c(::accept4(talkerListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string text(64 * 1024, ' ');
        for (size_t i = 0; i + 8 <= text.size(); i += 8) text.replace(i, 8, "200 OK\r\n");
        while (talking && ::send(c.get(), text.data(), text.size(), MSG_NOSIGNAL) > 0) {
        }
      }
    });

    ASSERT_TRUE(net.runInside(receiptNs, [&] {
      VirtualPrinterOptions o;
      o.bind = TestNetwork::address(10);
      o.on_job = [&](const PrintedJob& job) {
        std::lock_guard<std::mutex> lock(mu);
        receiptConnections.push_back(job.bytes);
      };
      receipt = startVirtualPrinter(o);
    }));
    ASSERT_EQ(receipt.error, "");
    ASSERT_TRUE(net.runInside(officeNs, [&] {
      VirtualPrinterOptions o;
      o.bind = TestNetwork::address(11);
      o.condition = PrinterCondition::Silent;  // a raw port that prints and says nothing
      office = startVirtualPrinter(o);
    }));
    ASSERT_EQ(office.error, "");
    ASSERT_TRUE(net.runInside(agentNs, [&] {
      pos = std::make_unique<ScriptedPos>();
      cups = std::make_unique<PrivateCups>(PrivateCupsOptions{.backends = {{"snmp", kSnmpStandIn}}});
    }));
    ASSERT_TRUE(cups->running()) << cups->error;
    pos->change([](ScriptedPos::Script& s) {
      s.printers = nlohmann::json::parse(R"([{"id": 3, "name": "Kitchen", "type": "lan", "address": "10.77.0.10",
                                              "station_id": 41, "paper_mm": 80, "auto_print": true, "is_default": false}])");
    });
    writeFile(configPath, R"({"server":")" + pos->url() + R"(","token":"tok-1","station_id":41,"station_name":"Till",)"
                              R"("store":"Corner","poll_seconds":2,"search_subnets":"10.77.0.0/24"})");
  }

  ProgramRun search(const std::vector<std::string>& args, const std::string& ns = "") {
    std::vector<std::string> all = {"--find-printers", "--config", configPath};
    all.insert(all.end(), args.begin(), args.end());
    return runSearchInside(net, ns.empty() ? agentNs : ns, kAgent, all);
  }
};

TEST_F(SearchNetwork, FindsExactlyTheReceiptPrinterWithinItsBound) {
  auto started = std::chrono::steady_clock::now();
  ProgramRun run = search({"--json"});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  nlohmann::json listing = nlohmann::json::parse(run.out);
  ASSERT_EQ(listing["printers"].size(), 1u) << run.out;
  const nlohmann::json& p = listing["printers"][0];
  EXPECT_EQ(p["address"], "10.77.0.10:9100");
  EXPECT_EQ(p["answered"], true);
  EXPECT_EQ(p["announced"], true);
  EXPECT_EQ(p["make"], "EPSON");
  EXPECT_EQ(p["model"], "TM-T20III");
  EXPECT_EQ(p["registered"], true);
  EXPECT_EQ(p["registered_name"], "Kitchen");
  EXPECT_EQ(listing["subnets"], nlohmann::json::parse(R"(["10.77.0.0/24"])"));
  EXPECT_EQ(listing["connections"], 253) << "every host but the agent's own, once (the talker's flood among them)";
  EXPECT_EQ(listing["untried"], 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 15) << "a few seconds, CUPS's listing included";

  // The printers were asked their status once, and given nothing to print.
  EXPECT_EQ(virtualPrinterStatusRequests(*receipt.printer), 1);
  EXPECT_EQ(virtualPrinterJobCount(*receipt.printer), 0);
  EXPECT_EQ(virtualPrinterStatusRequests(*office.printer), 1);
  EXPECT_EQ(virtualPrinterJobCount(*office.printer), 0);

  // Set up: registered at the address found, and a receipt prints there.
  ProgramRun added = runSearchInside(net, agentNs, kAgent,
                                     {"--add-lan", p["address"], "--name", "Counter", "--config", configPath});
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  auto body = nlohmann::json::parse(pos->requests("print/printers").back().body);
  EXPECT_EQ(body["address"], "10.77.0.10:9100");
  EXPECT_EQ(body["name"], "Counter");
  ASSERT_TRUE(net.runInside(agentNs, [&] {
    PrinterMemory memory;
    EXPECT_EQ(printTCP("10.77.0.10:9100", "\x1b@Counter receipt\n", {}, memory).err, nullptr);
  }));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    for (const std::string& c : receiptConnections)
      if (c.find("Counter receipt") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(SearchNetwork, TextListingAndTheSettingsOwnRefusals) {
  ProgramRun run = search({});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Receipt printers on 10.77.0.0/24 (253 addresses in "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  - EPSON TM-T20III at 10.77.0.10:9100, registered as \"Kitchen\" (#3)\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("10.77.0.11"), std::string::npos) << "the office printer is no receipt printer";

  // Only the closed address's /32: nothing there.
  run = search({"--subnets", "10.77.0.12"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("No receipt printer answered on 10.77.0.12/32 (1 addresses in "), std::string::npos) << run.out;

  run = search({"--subnets", "10.0.0.0/8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("search_subnets: 10.0.0.0/8 is wider than a /24"), std::string::npos) << run.out;
}

TEST_F(SearchNetwork, NoSearchOutsideTheTestsNamespaces) {
  // The test support refuses a namespace it did not make (the machine's own among them) ...
  ProgramRun refused = runSearchInside(net, "", kAgent, {"--find-printers", "--config", configPath});
  EXPECT_EQ(refused.status, -1);
  EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
  // ... and the agent itself, told to stay inside namespaces, refuses the
  // machine's (were it to search, only loopback is named).
  ProgramRun agent = runProgram(kAgent, {"--find-printers", "--subnets", "127.0.0.1", "--config", configPath},
                                {{"KASSORA_SEARCH_NAMESPACE_ONLY", "1"}});
  EXPECT_EQ(agent.status, 1);
  EXPECT_NE(agent.out.find("the printer search runs only inside a network namespace here"), std::string::npos)
      << agent.out << agent.err;
}

}  // namespace

namespace {

// The IPv6 forms without a port print at the raw printing port: on ::1 of a
// namespace of the test's, where port 9100 is the test's own.
TEST(Ipv6Addresses, FormsWithoutAPortPrintAtPort9100) {
  TestNetwork net;
  std::string ns = net.addHost("ipv6", 1);
  ASSERT_EQ(net.error, "");
  std::vector<std::string> received;
  ASSERT_TRUE(net.runInside(ns, [&] {
    OwnedFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(9100);
    a.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errnoString(errno);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    for (const char* form : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
      ASSERT_EQ(sendTCP(form, form), nullptr) << form;
      OwnedFd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      std::string bytes;
      char buf[64];
      for (ssize_t n; (n = ::read(c.get(), buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
      received.push_back(bytes);
    }
  }));
  EXPECT_EQ(received, (std::vector<std::string>{"::1", "[::1]", "0:0:0:0:0:0:0:1"}));
}

}  // namespace
