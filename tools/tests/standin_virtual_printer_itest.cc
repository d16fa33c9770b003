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

#include "escpos.h"
#include "virtual_printer.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vprinter-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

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

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(VirtualPrinter, KeepsEachConnectionAsOneJobWithItsRendering) {
  TempDir dir;
  std::mutex mu;
  std::vector<PrintedJob> seen;
  VirtualPrinterOptions opt;
  opt.port = 0;
  opt.dir = (dir.path / "out").string();  // created on start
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
  ASSERT_TRUE(waitFor([&] { return virtualPrinterJobCount(*started.printer) == 3; }));

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].number, 42);
  EXPECT_EQ(seen[0].bin_path, opt.dir + "/job-000042.bin");
  EXPECT_EQ(slurp(seen[0].bin_path), "\x1b@\x1b" "a\x01hello\n\x1dV\x01"s);
  EXPECT_EQ(slurp(seen[0].text_path), renderEscpos(seen[0].bytes, 48));
  EXPECT_NE(slurp(seen[0].text_path).find("cut"), std::string::npos);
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
  EXPECT_TRUE(waitFor([&] { return virtualPrinterJobCount(p) == 1; }));
}

TEST(VirtualPrinterProgram, RendersASavedJob) {
  TempDir dir;
  std::string file = (dir.path / "job.bin").string();
  std::ofstream(file, std::ios::binary) << "\x1b" "E\x01" "Bold\x1b" "E\x00" "\n"s;
  std::string cmd = std::string(KASSORA_PRINTER_BIN) + " --render " + file + " --columns 32";
  FILE* f = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  EXPECT_EQ(::pclose(f), 0);
  EXPECT_EQ(std::string(buf, n), "**Bold**\n");
}

TEST(VirtualPrinterProgram, ListensPrintsAndStopsOnSignal) {
  TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(KASSORA_PRINTER_BIN, KASSORA_PRINTER_BIN, "--port", "0", "--dir", dir.path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* f = ::fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  int port = 0;
  ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1:%d", &port), 1) << line;
  sendJob(port, "receipt\n");
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  EXPECT_EQ(std::string(line), "job 1: 8 bytes saved to " + (dir.path / "job-000001.bin").string() + ", rendered to " +
                                   (dir.path / "job-000001.txt").string() + "\n");
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(f);
}
