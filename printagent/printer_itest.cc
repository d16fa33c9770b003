// Network printer output and child processes, against real sockets and
// programs.
#include "printer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "file_io.h"
#include "loopback_port.h"
#include "process.h"
#include "tcp_printer.h"
#include "wait.h"

namespace {

using namespace std::chrono_literals;

TEST(SendTCP, DeliversExactBytesAndCloses) {
  TcpPrinter printer;
  std::string data("\x1b@Receipt\x00\xff\n", 12);
  data += std::string(300000, 'z');  // more than one socket buffer
  ASSERT_EQ(sendTCP(printer.address(), data), nullptr);
  ASSERT_EQ(sendTCP(printer.address(), ""), nullptr);  // opened and closed, no data
  ASSERT_TRUE(printer.waitJobs(2));
  EXPECT_EQ(printer.received()[0], data);
  EXPECT_EQ(printer.received()[1], "");
}

TEST(SendTCP, AddressesAndConnectErrors) {
  LoopbackPort closed = bindLoopbackPort(false);
  int port = closed.port;
  Error err = sendTCP("127.0.0.1:" + std::to_string(port), "x");
  EXPECT_EQ(errorText(err), "connect 127.0.0.1:" + std::to_string(port) + ": connection refused");

  // Without a port the default one is dialled (whatever answers there).
  err = sendTCP("127.0.0.1", "");
  if (err) EXPECT_EQ(errorText(err).rfind("connect 127.0.0.1:9100: ", 0), 0u) << errorText(err);

  // IPv6 forms without a port are dialled at the default one, named in brackets.
  for (const char* form : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    err = sendTCP(form, "");
    std::string named = std::string(form[0] == '0' ? "[0:0:0:0:0:0:0:1]" : "[::1]") + ":9100: ";
    if (err) EXPECT_EQ(errorText(err).rfind("connect " + named, 0), 0u) << errorText(err);
  }
  EXPECT_EQ(errorText(sendTCP("[::1", "x")), "connect [::1: missing ']' in address");
}

TEST(SendTCP, PrintsOnAnIPv6Printer) {
  TcpPrinter printer(true, /*ipv6=*/true);
  ASSERT_NE(printer.port, 0);
  std::string port = std::to_string(printer.port);
  for (const std::string& address : {"[::1]:" + port, "[0:0:0:0:0:0:0:1]:" + port}) {
    ASSERT_EQ(sendTCP(address, address), nullptr) << address;
  }
  ASSERT_TRUE(printer.waitJobs(2));
  EXPECT_EQ(printer.received(), (std::vector<std::string>{"[::1]:" + port, "[0:0:0:0:0:0:0:1]:" + port}));
}

TEST(SendTCP, PortsOutsideTheRangeSendNothing) {
  TcpPrinter printer;
  // The listener's port plus 65536 would wrap onto it.
  struct Case {
    std::string port;
  };
  const Case cases[] = {{std::to_string(printer.port + 65536)}, {"0"}, {"-1"}, {""}, {"ipp"}, {"99999999999"}};
  for (const Case& c : cases) {
    Error err = sendTCP("127.0.0.1:" + c.port, "receipt");
    EXPECT_EQ(errorText(err), "connect 127.0.0.1:" + c.port + ": port \"" + c.port + "\" is not a number from 1 to 65535");
  }
  ASSERT_EQ(sendTCP(printer.address(), "last"), nullptr);
  ASSERT_TRUE(printer.waitJobs(1));
  EXPECT_EQ(printer.received(), (std::vector<std::string>{"last"}));  // only the valid one arrived
}

TEST(SendTCP, AResetNamesThePrinter) {
  // A printer that takes the connection and drops it with a reset while the
  // agent still has more to write than any socket buffer holds.
  LoopbackPort listener = bindLoopbackPort(true);
  ASSERT_NE(listener.port, 0);
  std::string address = listener.address();
  TestThread resetter("the resetting printer", [fd = listener.fd] {
    if (!waitUntil([&] {
          pollfd p{fd, POLLIN, 0};
          return ::poll(&p, 1, 0) > 0;
        }))
      return;
    OwnedFd c(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    // Reset only once the agent is writing: a reset before its connect has
    // completed is a connect error, not the case shown here.
    char first;
    (void)::recv(c.get(), &first, 1, 0);
    linger l{1, 0};
    ::setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  });
  Error err = sendTCP(address, std::string(64 << 20, 'x'));
  resetter.finish();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errorText(err), "write " + address + ": connection reset by peer");
}

TEST(SendTCP, PrinterThatNeverReadsHitsTheWriteDeadline) {
  TcpPrinter stuck(/*accepting=*/false);
  TCPLimits limits;
  limits.write = 300ms;
  EXPECT_EQ(TCPLimits{}.connect, 5s);
  EXPECT_EQ(TCPLimits{}.write, 15s);
  Error err = sendTCP(stuck.address(), std::string(64 << 20, 'x'), limits);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errorText(err), "write " + stuck.address() + ": the printer did not take the job within 0.3 s");
}

TEST(SendRaw, PicksThePathByExactType) {
  TcpPrinter printer;
  Printer lan;
  lan.type = "lan";
  lan.address = printer.address();
  PrinterMemory memory;
  PrintOutcome out = sendRaw("abc", lan, &memory);
  ASSERT_EQ(out.err, nullptr);
  // A printer that answers no status request gets the job as it is, after
  // the unanswered request; the next job is asked too, without waiting.
  EXPECT_EQ(out.state, PrinterState::NoStatusChannel);
  EXPECT_TRUE(memory.silent);
  ASSERT_EQ(sendRaw("def", lan, &memory).err, nullptr);
  ASSERT_TRUE(printer.waitJobs(2));
  EXPECT_EQ(printer.received()[0], kStatusRequest + "abc");
  EXPECT_EQ(printer.received()[1], kStatusRequest + "def");

  for (const char* type : {"LAN", "", "serial"}) {
    Printer p;
    p.type = type;
    p.address = printer.address();
    EXPECT_EQ(errorText(sendRaw("abc", p).err), "printer type \"" + std::string(type) + "\" is not handled by this agent");
  }
}

TEST(Process, ResultsAndErrorsLikeGo) {
  Result<std::string> out = processOutput({"sh", "-c", "printf 'a b'; echo err >&2", "ignored arg"});
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.value, "a b");

  out = processCombinedOutput({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(errorText(out.err), "exit status 3");
  EXPECT_EQ(out.value, "out\nerr\n");

  out = processOutput({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(errorText(out.err), "signal: killed");

  out = processOutput({"kassora-no-such-program"});
  EXPECT_EQ(errorText(out.err), "exec: \"kassora-no-such-program\": executable file not found in $PATH");

  // Arguments reach the program one by one, never through a shell.
  out = processOutput({"printf", "%s|", "two words", "$(echo no)", ";true"});
  EXPECT_EQ(out.value, "two words|$(echo no)|;true|");

  EXPECT_EQ(processRun({"true"}), nullptr);
  EXPECT_EQ(errorText(processRun({"false"})), "exit status 1");
}

}  // namespace
