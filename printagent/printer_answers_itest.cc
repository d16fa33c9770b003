// What a network printer sends back, as real ESC/POS printers send it, and
// what the agent makes of it: a scripted printer on loopback answers each
// request as a row says (late, partly, with unasked status blocks, stray
// bytes, a reset or a stream), and the row gives the job's outcome.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "file_io.h"
#include "loopback_port.h"
#include "printer.h"
#include "wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How the printer answers on one connection.
struct Script {
  int eot[5] = {-1, -1, -1, -1, -1};  // the answer to DLE EOT n; -1: none
  int eotAnswers = -1;                // DLE EOT requests answered at all; -1: every one
  std::chrono::milliseconds eotDelay{0};
  int gsr = -1;  // the answer to GS r 1, once the bytes before it printed; -1: none
  std::chrono::milliseconds gsrDelay{0};
  std::string onConnect;  // sent unasked when the connection opens
  std::string afterJob;   // sent unasked when the job's cut arrives
  bool resetOnGsr = false;
  bool streamAfterJob = false;  // sends bytes without end once the cut arrives
  int eotAfterJob[5] = {-2, -2, -2, -2, -2};  // the answers once the cut arrived; -2: as before it
};

Script answering(int e1, int e2, int e4, int gsr) {
  Script s;
  s.eot[1] = e1;
  s.eot[2] = e2;
  s.eot[3] = 0x12;
  s.eot[4] = e4;
  s.gsr = gsr;
  return s;
}

const Script kReady = answering(0x16, 0x12, 0x12, 0x00);
const Script kSilent;

// A printer that takes one connection after another and plays the script of
// each in turn (the last one again for later connections). It keeps what each
// connection received.
struct ScriptedPrinter {
  LoopbackPort listener = bindLoopbackPort(true);
  std::vector<Script> scripts;
  std::mutex mu;
  std::vector<std::string> received;
  std::optional<TestThread> thread;

  explicit ScriptedPrinter(std::vector<Script> s) : scripts(std::move(s)) {
    thread.emplace("the scripted printer", [this] {
      for (size_t i = 0;; ++i) {
        OwnedFd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.valid()) return;
        std::string got = serve(conn, scripts[std::min(i, scripts.size() - 1)]);
        std::lock_guard lock(mu);
        received.push_back(got);
      }
    });
  }
  ~ScriptedPrinter() {
    ::shutdown(listener.fd, SHUT_RDWR);
    thread->finish();
  }
  std::string address() const { return listener.address(); }
  std::vector<std::string> connections() {
    std::lock_guard lock(mu);
    return received;
  }

  // Plays one connection until the agent closes it (or 20 s pass).
  static std::string serve(OwnedFd& conn, const Script& s) {
    int fd = conn.get();
    std::deque<std::pair<Clock::time_point, std::string>> due;  // answers in the order they go out
    auto later = [&](std::chrono::milliseconds d, std::string bytes) {
      Clock::time_point at = Clock::now() + d;
      if (!due.empty() && due.back().first > at) at = due.back().first;
      due.emplace_back(at, std::move(bytes));
    };
    auto sendNow = [&](const std::string& b) { (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL); };
    sendNow(s.onConnect);
    std::string all, tail;
    int eotAnswered = 0;
    bool streaming = false, cut = false;
    Clock::time_point end = Clock::now() + 20s;
    while (Clock::now() < end) {
      while (!due.empty() && due.front().first <= Clock::now()) {
        sendNow(due.front().second);
        due.pop_front();
      }
      if (streaming) (void)::send(fd, std::string(4096, 'x').data(), 4096, MSG_NOSIGNAL | MSG_DONTWAIT);
      int wait = streaming ? 1 : 50;
      if (!due.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().first - Clock::now()).count();
        wait = static_cast<int>(std::clamp<long>(left, 0, wait));
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
      std::string in = tail + std::string(buf, static_cast<size_t>(n));
      size_t i = 0;
      for (; i + 2 < in.size(); ++i) {
        uint8_t a = static_cast<uint8_t>(in[i]), b = static_cast<uint8_t>(in[i + 1]);
        uint8_t c = static_cast<uint8_t>(in[i + 2]);
        if (a == 0x10 && b == 0x04 && c >= 1 && c <= 4) {
          int answer = cut && s.eotAfterJob[c] != -2 ? s.eotAfterJob[c] : s.eot[c];
          if (answer >= 0 && (s.eotAnswers < 0 || eotAnswered < s.eotAnswers)) {
            ++eotAnswered;
            if (s.eotDelay.count() == 0 && due.empty()) sendNow(std::string(1, static_cast<char>(answer)));
            else later(s.eotDelay, std::string(1, static_cast<char>(answer)));
          }
          i += 2;
        } else if (a == 0x1d && b == 0x72) {
          if (s.resetOnGsr) {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return all;
          }
          if (s.gsr >= 0) later(s.gsrDelay, std::string(1, static_cast<char>(s.gsr)));
          i += 2;
        } else if (a == 0x1d && b == 0x56) {
          cut = true;
          if (!s.afterJob.empty()) sendNow(s.afterJob);
          streaming = s.streamAfterJob;
          i += 2;
        }
      }
      tail = in.substr(i);
    }
    return all;
  }
};

// A receipt whose logo (GS v 0 raster, 576 dots wide) holds DLE EOT 1 and 2
// in its data, as any image may.
std::string receiptWithLogo() {
  std::string logo("\x1dv0\x00\x48\x00\x02\x00", 8);
  std::string data(0x48 * 2, '\xff');
  data[10] = 0x10, data[11] = 0x04, data[12] = 0x01;
  data[100] = 0x10, data[101] = 0x04, data[102] = 0x02;
  return "\x1b@" + logo + data + "Thank you\n\x1dV\x01";
}

const std::string kReceipt = "\x1b@Thank you\n\n\x1dV\x01";

// Automatic status blocks: ready, and paper out (offline, paper end).
const std::string kBlockReady("\x10\x00\x00\x00", 4);
const std::string kBlockPaperOut("\x18\x00\x0c\x00", 4);

struct Row {
  const char* name;
  std::vector<Script> scripts;  // per connection
  std::string receipt;
  std::string error;  // "" printed; "ADDR" stands for the printer's address
  PrinterState state;
  bool confirmed;
  std::string unconfirmed;  // part of the reason a printed job is not confirmed
  bool jobSent = true;
};

Script with(Script s, void (*change)(Script&)) {
  change(s);
  return s;
}

TEST(PrinterAnswers, EachAnswerScriptGivesItsOutcome) {
  const Row rows[] = {
      // What held before.
      {"ready", {kReady}, kReceipt, "", PrinterState::Ready, true, ""},
      {"near end", {answering(0x16, 0x12, 0x1e, 0x03)}, kReceipt, "", PrinterState::PaperNearEnd, true, ""},
      {"paper out", {answering(0x1a, 0x32, 0x72, -1)}, kReceipt, "printer out of paper (ADDR)",
       PrinterState::PaperOut, false, "", false},
      {"cover open", {answering(0x1a, 0x16, 0x12, -1)}, kReceipt, "printer cover open (ADDR)",
       PrinterState::CoverOpen, false, "", false},
      {"offline", {answering(0x1a, 0x12, 0x12, -1)}, kReceipt, "printer offline (ADDR)", PrinterState::Offline,
       false, "", false},
      {"error", {answering(0x1a, 0x52, 0x12, -1)}, kReceipt, "printer error (ADDR)", PrinterState::Error, false, "",
       false},
      {"no status channel", {kSilent}, kReceipt, "", PrinterState::NoStatusChannel, false,
       "answers no status request"},
      // An unasked status block is status, never the confirmation.
      {"block says paper out while printing",
       {with(kReady, [](Script& s) { s.onConnect = kBlockReady, s.afterJob = kBlockPaperOut, s.gsr = -1; })},
       kReceipt, "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      {"ready block before a GS r of paper end",
       {with(kReady, [](Script& s) { s.afterJob = kBlockReady, s.gsr = 0x0c, s.gsrDelay = 200ms; })}, kReceipt,
       "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      {"stray NUL before a GS r of paper end",
       {with(kReady, [](Script& s) { s.afterJob = std::string(1, '\0'), s.gsr = 0x0c, s.gsrDelay = 200ms; })},
       kReceipt, "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      // Answers to the requests an image carries do not shift the agent's.
      {"logo holding DLE EOT", {kReady}, receiptWithLogo(), "", PrinterState::Ready, true, ""},
      // The GS r answer is read by content.
      {"GS r of both near end and paper end", {answering(0x16, 0x12, 0x12, 0x0f)}, kReceipt,
       "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      // A partial answer is used for what it says.
      {"only DLE EOT 1, offline", {with(answering(0x1a, -1, -1, -1), [](Script& s) { s.eot[3] = -1; })}, kReceipt,
       "printer offline (ADDR)", PrinterState::Offline, false, "", false},
      {"only DLE EOT 1, ready", {with(answering(0x16, -1, -1, 0x00), [](Script& s) { s.eot[3] = -1; })},
       receiptWithLogo(), "", PrinterState::Ready, true, ""},
      // No GS r answer: printed, not confirmed, after a few seconds.
      {"no GS r answer", {answering(0x16, 0x12, 0x12, -1)}, kReceipt, "", PrinterState::Ready, false,
       "no answer to GS r"},
      // Whatever a printer streams, the job ends and is reported.
      {"streams bytes after the job",
       {with(kReady, [](Script& s) { s.streamAfterJob = true, s.gsr = -1; }), kReady}, kReceipt, "",
       PrinterState::Ready, false, "bytes it was not asked for"},
      // A reset before GS r is answered: asked again on a new connection.
      {"reset on GS r, ready again", {with(kReady, [](Script& s) { s.resetOnGsr = true; }), kReady}, kReceipt, "",
       PrinterState::Ready, false, "asked again, the printer is ready"},
      {"reset on GS r, paper out",
       {with(kReady, [](Script& s) { s.resetOnGsr = true; }), answering(0x1a, 0x32, 0x72, -1)}, kReceipt,
       "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      {"answers the first status request, then nothing",
       {with(kReady, [](Script& s) { s.eotAnswers = 3, s.gsr = -1; }), kSilent}, kReceipt,
       "printer stopped answering while printing (ADDR)", PrinterState::Unknown, false, ""},
      // No fault for 3 s needs answers across those 3 s, not the fence's alone.
      {"answers the fence, then nothing",
       {with(kReady, [](Script& s) { s.eotAnswers = 4, s.gsr = -1; }), kSilent}, kReceipt,
       "printer stopped answering while printing (ADDR)", PrinterState::Unknown, false, ""},
      // The paper ends during the job: offline is its consequence, not the cause.
      {"paper ends after the job, the fence says offline",
       {with(kReady, [](Script& s) { s.eotAfterJob[1] = 0x1a, s.eotAfterJob[2] = 0x32, s.eotAfterJob[4] = 0x72, s.gsr = -1; })},
       kReceipt, "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      {"a block of paper end, then the fence says offline",
       {with(kReady, [](Script& s) { s.afterJob = kBlockPaperOut, s.eotAfterJob[1] = 0x1a, s.gsr = -1; })}, kReceipt,
       "printer out of paper while printing (ADDR)", PrinterState::PaperOut, false, ""},
      {"offline after the job for no other cause",
       {with(kReady, [](Script& s) { s.eotAfterJob[1] = 0x1a, s.gsr = -1; })}, kReceipt,
       "printer offline while printing (ADDR)", PrinterState::Offline, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPrinter printer(row.scripts);
    const std::string addr = printer.address();
    TCPLimits limits;
    limits.status = 2s;  // a loaded test machine answers slower than a printer on a shop's LAN
    PrinterMemory memory;
    PrintOutcome out = printTCP(addr, row.receipt, limits, memory);
    std::string error = row.error;
    if (size_t at = error.find("ADDR"); at != std::string::npos) error.replace(at, 4, addr);
    EXPECT_EQ(errorText(out.err), error.empty() ? "<nil>" : error);
    EXPECT_EQ(printerStateName(out.state), printerStateName(row.state));
    EXPECT_EQ(out.confirmed, row.confirmed);
    if (row.unconfirmed.empty()) {
      if (!out.err) EXPECT_EQ(out.unconfirmed, "");
    } else {
      EXPECT_NE(out.unconfirmed.find(row.unconfirmed), std::string::npos) << out.unconfirmed;
    }
    // The printer keeps a connection once the agent has closed it; one asked
    // again has two.
    size_t want = out.unconfirmed.find("asked again") != std::string::npos ? 2 : 1;
    std::vector<std::string> conns;
    EXPECT_TRUE(waitUntil([&] { return (conns = printer.connections()).size() >= want; }, 10s));
    ASSERT_FALSE(conns.empty());
    EXPECT_EQ(conns[0].find(row.receipt) != std::string::npos, row.jobSent);
    for (size_t i = 1; i < conns.size(); ++i) {
      EXPECT_EQ(conns[i].find(row.receipt), std::string::npos) << "a second connection only asks";
    }
  }
}

TEST(PrinterAnswers, ALateAnswerDoesNotSwitchStatusChecksOff) {
  // Slow to wake once: its answers come after the status wait.
  Script slow = kReady;
  slow.eotDelay = 450ms;
  ScriptedPrinter printer({slow, answering(0x1a, 0x32, 0x72, -1)});
  TCPLimits limits;
  limits.status = 300ms;
  PrinterMemory memory;
  PrintOutcome first = printTCP(printer.address(), kReceipt, limits, memory);
  EXPECT_EQ(first.err, nullptr);
  EXPECT_EQ(first.state, PrinterState::Ready);
  EXPECT_TRUE(first.confirmed);
  EXPECT_FALSE(memory.silent);
  // The next job finds the paper out and is not sent.
  limits.status = 2s;
  PrintOutcome second = printTCP(printer.address(), "\x1b@Next\n\x1dV\x01", limits, memory);
  EXPECT_EQ(errorText(second.err), "printer out of paper (" + printer.address() + ")");
}

// A printer that has answered and then hangs (its process stopped, its port
// still taking connections) is never one without a status channel.
TEST(PrinterAnswers, AKnownPrinterThatFallsSilentGetsNothing) {
  ScriptedPrinter printer({kReady, kSilent});
  TCPLimits limits;
  limits.status = 2s;
  PrinterMemory memory;
  PrintOutcome first = printTCP(printer.address(), kReceipt, limits, memory);
  ASSERT_TRUE(first.confirmed) << errorText(first.err);
  PrintOutcome second = printTCP(printer.address(), "\x1b@Next\n\x1dV\x01", limits, memory);
  EXPECT_EQ(errorText(second.err), "printer stopped answering (" + printer.address() + ")");
  EXPECT_FALSE(second.sent);
  EXPECT_NE(second.state, PrinterState::NoStatusChannel);
  std::vector<std::string> conns;
  ASSERT_TRUE(waitUntil([&] { return (conns = printer.connections()).size() >= 2; }, 10s));
  EXPECT_EQ(conns[1].find("Next"), std::string::npos) << "sent to a printer that stopped answering";
}

TEST(PrinterAnswers, NoAnswerIsRememberedWithoutWaitingAndDroppedWhenOneComes) {
  ScriptedPrinter printer({kSilent, kSilent, kReady});
  TCPLimits limits;
  limits.status = 300ms;
  PrinterMemory memory;
  EXPECT_EQ(printTCP(printer.address(), kReceipt, limits, memory).state, PrinterState::NoStatusChannel);
  EXPECT_TRUE(memory.silent);
  EXPECT_EQ(printTCP(printer.address(), kReceipt, limits, memory).state, PrinterState::NoStatusChannel);
  // It answers again: the job is confirmed, and later jobs wait for answers.
  PrintOutcome third = printTCP(printer.address(), kReceipt, limits, memory);
  EXPECT_TRUE(third.confirmed);
  EXPECT_FALSE(memory.silent);
}

}  // namespace
