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


int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Sends bytes as the agent does: connect, write all, close.
void sendJob(int port, const std::string& bytes) {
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

}  // namespace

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
  std::ofstream(opt.dir + "/job-000041.bin") << "old";

  auto started = startVirtualPrinter(opt);
  ASSERT_TRUE(started.printer) << started.error;
  int port = virtualPrinterPort(*started.printer);
  std::string big(200000, 'x');
  sendJob(port, "\x1b@\x1b" "a\x01hello\n\x1dV\x01"s);
  sendJob(port, big);
  sendJob(port, "");
  ASSERT_TRUE(waitUntil([&] { return virtualPrinterJobCount(*started.printer) == 3; }));

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].number, 42);
  EXPECT_EQ(seen[0].bin_path, opt.dir + "/job-000042.bin");
  EXPECT_EQ(readFile(seen[0].bin_path), "\x1b@\x1b" "a\x01hello\n\x1dV\x01"s);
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

  ASSERT_EQ(setVirtualPrinterMode(p, PrinterMode::Stall), "");
  int fd = connectTo(port);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Nothing is read, so the sender's writes stop going through.
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string chunk(65536, 'z');
  size_t sent = 0;
  bool blocked = false;
  for (int i = 0; i < 2000 && !blocked; ++i) {
    ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      blocked = ::poll(&pfd, 1, 500) == 0;  // still not writable after a while
    } else {
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }
  EXPECT_TRUE(blocked) << "sent " << sent << " bytes without blocking";
  EXPECT_LT(sent, 8u << 20);
  ::close(fd);

  ASSERT_EQ(setVirtualPrinterMode(p, PrinterMode::Print), "");
  sendJob(port, "after\n");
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
  out.closeWrite();
  auto line = readLine(out.read);
  ASSERT_TRUE(line) << "no address line";
  int port = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "listening on 127.0.0.1:%d", &port), 1) << *line;
  sendJob(port, "receipt\n");
  line = readLine(out.read);
  ASSERT_TRUE(line) << "no line for the job";
  EXPECT_EQ(*line, "job 1: 8 bytes saved to " + (dir / "job-000001.bin") + ", rendered to " +
                       (dir / "job-000001.txt"));
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.waitExit(), 0);
}
