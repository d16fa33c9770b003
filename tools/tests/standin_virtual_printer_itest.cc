// The virtual printer over real loopback TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "child.h"
#include "escpos.h"
#include "files.h"
#include "virtual_printer.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {


// Drives the virtual printer through real sockets, first in process through startVirtualPrinter
// and then as the separate program. The helpers connect, send and read with deadlines, and the
// tests compare both the bytes answered and the jobs kept. Jobs reach the tests through on_job,
// which runs on the printer's worker thread, so the vectors it fills share a mutex with the test.
// Port 0 is asked for throughout, so a client can connect once the chosen port has been read back.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and callers read it after getting -1, to print the reason or to
    // expect ECONNREFUSED.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Sends bytes as the agent does: connect, write all, close.
void sendJob(int port, const std::string& bytes) {
  // A failed ASSERT returns from this helper, not from the test that called it. With empty `bytes`
  // the loop is skipped and the connection just opens and closes, which the printer takes as an
  // empty job.
  int fd = connectTo(port);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Reads exactly `count` bytes, or what came before the deadline.
std::string readAnswer(int fd, size_t count) {
  // With a `count` of 0 this returns at once, so it does not show that the printer stayed silent.
  // An unexpected byte turns up in the next step's answer or in readToClose.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    // The short poll lets the loop look at the deadline again even when nothing arrives.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[64];
    // The read is capped at what is still missing, so bytes beyond `count` stay in the socket for
    // the next call.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// What the printer still sends until it closes the connection.
std::string readToClose(int fd) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
  // The marker sets a timeout apart from a silent close: a caller that expects "" fails on it.
  return got + "(no close)";
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  // The unsigned type keeps bytes from 0x80 up from being sign-extended into eight digits. Each
  // byte takes three characters and the terminator, which just fills `buf`: "\x12\x1e" becomes "12
  // 1e ".
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

// One step of a connection: switch the condition (if given), send bytes,
// then expect exactly these bytes back.
struct Step {
  // Without a value the condition of the step before stays in force.
  std::optional<PrinterCondition> condition;
  std::string send;
  std::string answer;
};

const std::string kStatusRequests = "\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04"s;
// GS r 1 asks for the paper sensor: 00 when ready, 03 near the end of the paper. In a fault the
// answer is held back.
const std::string kConfirm = "\x1dr\x01"s;
// A raster image of 2 x 2 bytes whose data holds a status request.
const std::string kImage = "\x1dv0\x00\x02\x00\x02\x00\x10\x04\x01\xff"s;

}  // namespace

TEST(VirtualPrinter, ParsesCommandsAndAnswersAsAPrinterDoes) {
  struct Row {
    const char* what;
    PrinterCondition condition;
    bool asb;
    std::vector<Step> steps;
    std::optional<std::string> kept;  // nothing: the connection leaves no job
  };
  using C = PrinterCondition;
  // Expected bytes follow the printer's tables. For paper out, requests 1 to 4 give 0x12|0x08 =
  // 1a, 0x12|0x20 = 32, 12 and 0x12|0x6c = 7e, and no fifth byte comes because GS r waits.
  // Literals holding a NUL need the s suffix or they would end there, and "\x1d" "a" is split
  // because a is a hex digit.
  const Row rows[] = {
      {"a request inside image data is answered once and stays data; the cut after the image is kept", C::Ready,
       false, {{{}, "a\n" + kImage + "\x1dV\x01\x10\x04\x01"s, "\x12\x12"s}}, "a\n" + kImage + "\x1dV\x01"s},
      {"a request split across writes inside image data", C::Ready, false,
       {{{}, "\x1dv0\x00\x01\x00\x03\x00\x10"s, ""}, {{}, "\x04\x01z\n"s, "\x12"s}},
       "\x1dv0\x00\x01\x00\x03\x00\x10\x04\x01z\n"s},
      {"DLE EOT outside 1-4 is not answered; a lone DLE is kept", C::Ready, false,
       {{{}, "\x10\x04\x05\x10\x04\x00" "a\x10" "b\n"s, ""}}, "a\x10" "b\n"s},
      {"ready", C::Ready, false, {{{}, "ab\n" + kStatusRequests + kConfirm + "\x1dr\x02"s, "\x12\x12\x12\x12\x00\x00"s}},
       "ab\n"},
      {"near end", C::PaperNearEnd, false, {{{}, "ab\n" + kStatusRequests + kConfirm, "\x12\x12\x12\x1e\x03"s}}, "ab\n"},
      {"silent answers nothing", C::Silent, false, {{{}, "ab\n" + kStatusRequests + kConfirm, ""}}, "ab\n"},
      {"paper out prints nothing, holds GS r", C::PaperOut, false, {{{}, "ab\n" + kStatusRequests + kConfirm, "\x1a\x32\x12\x7e"s}},
       std::nullopt},
      {"cover open", C::CoverOpen, false, {{{}, "ab\n" + kStatusRequests + kConfirm, "\x1a\x16\x12\x12"s}}, std::nullopt},
      {"offline", C::Offline, false, {{{}, "ab\n" + kStatusRequests + kConfirm, "\x1a\x12\x12\x12"s}}, std::nullopt},
      {"error", C::Error, false, {{{}, "ab\n" + kStatusRequests + kConfirm, "\x1a\x52\x32\x12"s}}, std::nullopt},
      {"GS r answers in order, by the paper at the time", C::PaperNearEnd, false,
       {{{}, "a\n" + kConfirm, "\x03"s}, {C::Ready, "b\n" + kConfirm, "\x00"s}}, "a\nb\n"},
      {"bytes before a fault are kept, those during it are not; GS r waits for the fault to clear", C::Ready, false,
       {{{}, "before\n\x10\x04\x01"s, "\x12"},
        {C::PaperOut, "during\n" + kConfirm + "\x10\x04\x01"s, "\x1a"},
        {C::Ready, "", "\x00"s}},
       "before\n"},
      {"automatic status back from connect, on every change", C::Ready, true,
       {{{}, "", "\x10\x00\x00\x00"s},
        {C::PaperOut, "", "\x18\x00\x0f\x00"s},
        {C::CoverOpen, "", "\x38\x00\x00\x00"s},
        {C::Ready, "x\n" + kConfirm, "\x10\x00\x00\x00\x00"s}},
       "x\n"},
      {"GS a n turns it on at once, GS a 0 off", C::PaperNearEnd, false,
       {{{}, "\x1d" "a\x02"s, "\x10\x00\x03\x00"s},
        {C::Error, "", "\x18\x20\x00\x00"s},
        {{}, "\x1d" "a\x00\x10\x04\x01"s, "\x1a"},
        {C::Ready, "y\n" + kConfirm, "\x00"s}},
       "y\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The mutex and the vector are declared before `started`, so they outlive it: destroying the
    // printer joins the worker that still calls on_job.
    std::mutex mu;
    std::vector<std::string> jobs;
    VirtualPrinterOptions opt;
    opt.port = 0;
    opt.condition = row.condition;
    opt.asb = row.asb;
    opt.on_job = [&](const PrintedJob& j) {
      std::lock_guard lock(mu);
      jobs.push_back(j.bytes);
    };
    auto started = startVirtualPrinter(opt);
    ASSERT_TRUE(started.printer) << started.error;
    VirtualPrinter& p = *started.printer;
    int fd = connectTo(virtualPrinterPort(p));
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (const auto& step : row.steps) {
      // The switch comes before the write because the printer judges bytes by the condition at the
      // time it takes them. With nothing to send, the switch alone must bring out a status block
      // or a held GS r answer.
      if (step.condition) setVirtualPrinterCondition(p, *step.condition);
      if (!step.send.empty()) ASSERT_EQ(::write(fd, step.send.data(), step.send.size()), ssize_t(step.send.size()));
      // Waiting for the answer also orders the steps. In the row with "during", the status request
      // comes last, so its 1a shows that the bytes before it were taken while the paper was out.
      EXPECT_EQ(hex(readAnswer(fd, step.answer.size())), hex(step.answer)) << "after sending " << hex(step.send);
    }
    ::shutdown(fd, SHUT_WR);
    // The half-close ends the printer's reading but leaves its answers readable, so anything found
    // here was expected by no step.
    EXPECT_EQ(hex(readToClose(fd)), "") << "answered more than asked";
    ::close(fd);

    // A job after it shows that the connection has been taken in full.
    setVirtualPrinterCondition(p, PrinterCondition::Ready);
    // Connections are served one after another, so this job is reported after any job of the row.
    // The printer must be ready by then, or the fault would keep the text from printing.
    sendJob(virtualPrinterPort(p), "end\n");
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(mu);
      return !jobs.empty() && jobs.back() == "end\n";
    }));
    std::lock_guard lock(mu);
    // Without the end marker, what remains came from the row's own connection.
    jobs.pop_back();
    if (row.kept) {
      // All steps share one connection, so even text sent in two writes makes a single job.
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(hex(jobs[0]), hex(*row.kept));
    } else {
      EXPECT_TRUE(jobs.empty());
    }
  }
}

TEST(VirtualPrinter, KeepsEachConnectionAsOneJobWithItsRendering) {
  ScratchDir dir;
  std::mutex mu;
  std::vector<PrintedJob> seen;
  VirtualPrinterOptions opt;
  opt.port = 0;
  opt.dir = (dir / "out");  // created on start
  opt.on_job = [&](const PrintedJob& j) {
    std::lock_guard lock(mu);
    seen.push_back(j);
  };
  // Numbering continues after jobs already in the folder.
  fs::create_directories(opt.dir);
  // The temporary stream closes at the end of the statement, so the file is there when the printer
  // looks for the highest number, 41, and starts at 42.
  std::ofstream(opt.dir + "/job-000041.bin") << "old";

  auto started = startVirtualPrinter(opt);
  ASSERT_TRUE(started.printer) << started.error;
  int port = virtualPrinterPort(*started.printer);
  // Larger than the printer's 65536-byte read buffer, so the job must be put together from several
  // reads.
  std::string big(200000, 'x');
  sendJob(port, "\x1b@\x1b" "a\x01hello\n\x1dV\x01"s);
  sendJob(port, big);
  // A connection that sends nothing still counts as a job, unlike one that only asks for the
  // status.
  sendJob(port, "");
  ASSERT_TRUE(waitUntil([&] { return virtualPrinterJobCount(*started.printer) == 3; }));

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].number, 42);
  EXPECT_EQ(seen[0].bin_path, opt.dir + "/job-000042.bin");
  EXPECT_EQ(readFile(seen[0].bin_path), "\x1b@\x1b" "a\x01hello\n\x1dV\x01"s);
  // The options set no width, so 48 columns is the default being checked here.
  EXPECT_EQ(readFile(seen[0].text_path), renderEscpos(seen[0].bytes, 48));
  EXPECT_NE(readFile(seen[0].text_path).find("cut"), std::string::npos);
  EXPECT_EQ(seen[1].bytes, big);
  EXPECT_EQ(seen[2].bytes, "");
}

TEST(VirtualPrinter, RefusesThenStallsThenPrintsAgain) {
  VirtualPrinterOptions opt;
  opt.port = 0;
  opt.mode = PrinterMode::Refuse;
  auto started = startVirtualPrinter(opt);
  ASSERT_TRUE(started.printer) << started.error;
  VirtualPrinter& p = *started.printer;
  int port = virtualPrinterPort(p);

  EXPECT_EQ(connectTo(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  // The call returns after the worker has bound the same port again in the new mode, so `port`
  // stays valid and the connect below can follow directly. An empty string means no error.
  ASSERT_EQ(setVirtualPrinterMode(p, PrinterMode::Stall), "");
  int fd = connectTo(port);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Nothing is read, so the sender's writes stop going through.
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string chunk(65536, 'z');
  size_t sent = 0;
  bool blocked = false;
  // The limit ends the loop after at most 2000 x 64 KiB = 125 MiB if writes never block.
  for (int i = 0; i < 2000 && !blocked; ++i) {
    ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      // One EAGAIN can pass while the kernel still moves data to the receiver. Only a socket that
      // stays full for 500 ms counts as blocked; otherwise writing goes on.
      blocked = ::poll(&pfd, 1, 500) == 0;  // still not writable after a while
    } else {
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }
  EXPECT_TRUE(blocked) << "sent " << sent << " bytes without blocking";
  // 8u << 20 is 8 MiB, an upper bound on what the socket buffers may swallow.
  EXPECT_LT(sent, 8u << 20);
  ::close(fd);

  ASSERT_EQ(setVirtualPrinterMode(p, PrinterMode::Print), "");
  sendJob(port, "after\n");
  // The stalled connection was dropped by the mode change without becoming a job, so the count is
  // 1, not 2.
  EXPECT_TRUE(waitUntil([&] { return virtualPrinterJobCount(p) == 1; }));
}

TEST(VirtualPrinterProgram, RendersASavedJob) {
  ScratchDir dir;
  std::string file = dir / "job.bin";
  writeFile(file, "\x1b" "E\x01" "Bold\x1b" "E\x00" "\n"s);
  int out = ::open((dir / "render.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(runToEnd({KASSORA_PRINTER_BIN, "--render", file, "--columns", "32"}, {}, {.out = out}), 0);
  ::close(out);
  EXPECT_EQ(readFile(dir / "render.txt"), "**Bold**\n");
}

TEST(VirtualPrinterProgram, ListensPrintsAndStopsOnSignal) {
  ScratchDir dir;
  Pipe out;
  Child program({KASSORA_PRINTER_BIN, "--port", "0", "--dir", dir.path}, {}, {.out = out.write});
  // While this process held the write end, the pipe would not reach end of file when the program
  // exits, and readLine could wait for good.
  out.closeWrite();
  auto line = readLine(out.read);
  ASSERT_TRUE(line) << "no address line";
  int port = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "listening on 127.0.0.1:%d", &port), 1) << *line;
  sendJob(port, "receipt\n");
  line = readLine(out.read);
  ASSERT_TRUE(line) << "no line for the job";
  // "receipt\n" is 8 bytes, and an empty folder starts the numbering at 1.
  EXPECT_EQ(*line, "job 1: 8 bytes saved to " + (dir / "job-000001.bin") + ", rendered to " +
                       (dir / "job-000001.txt"));
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.waitExit(), 0);
}

TEST(VirtualPrinterProgram, ErrorConditionAndStatusBackFromTheCommandLineAndInput) {
  ScratchDir dir;
  Pipe in, out;
  Child program({KASSORA_PRINTER_BIN, "--port", "0", "--dir", dir.path, "--asb", "--condition", "error"}, {},
                {.in = in.read, .out = out.write});
  out.closeWrite();
  auto line = readLine(out.read);
  ASSERT_TRUE(line) << "no address line";
  int port = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "listening on 127.0.0.1:%d", &port), 1) << *line;
  int fd = connectTo(port);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // In the error condition the first byte is 0x10|0x08 = 18 and the second 20. Reading this block
  // before sending "ready" makes sure the connection began in the error condition, so that the
  // next block reports a change.
  EXPECT_EQ(hex(readAnswer(fd, 4)), hex("\x18\x20\x00\x00"s));
  ASSERT_EQ(::write(in.write, "ready\n", 6), 6);
  EXPECT_EQ(readLine(out.read), "now ready");
  EXPECT_EQ(hex(readAnswer(fd, 4)), hex("\x10\x00\x00\x00"s));
  ::close(fd);
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.waitExit(), 0);
}
