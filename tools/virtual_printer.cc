#include "virtual_printer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "escpos.h"

namespace {

// A connection that sends nothing for this long is taken as finished, so one
// silent client cannot block the printer for good.
constexpr int kIdleMs = 30000;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A socket bound to bind:port, listening unless the mode refuses.
// Returns the descriptor or -1 with `error` set.
int bindSocket(const std::string& bind, int port, PrinterMode mode, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errnoText("socket");
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (mode == PrinterMode::Stall) {
    // A small receive window makes a sender's writes block soon, as with a
    // printer that is out of paper.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = errnoText("bind " + bind + ":" + std::to_string(port));
    ::close(fd);
    return -1;
  }
  // A bound socket that does not listen answers connection attempts with a reset.
  if (mode != PrinterMode::Refuse && ::listen(fd, 64) != 0) {
    error = errnoText("listen");
    ::close(fd);
    return -1;
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool writeFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == data.size();
}

// The highest job number among "job-NNNNNN.bin" files already in the folder.
int64_t lastJobNumber(const std::string& dir) {
  int64_t last = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    long long n = 0;
    char ext[8] = {};
    if (std::sscanf(e->d_name, "job-%lld.%3s", &n, ext) == 2 && std::strcmp(ext, "bin") == 0 && n > last) last = n;
  }
  ::closedir(d);
  return last;
}

std::string makeDirs(const std::string& dir) {
  std::string path;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      path = dir.substr(0, i);
      if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errnoText("mkdir " + path);
    }
  }
  return "";
}

}  // namespace

struct VirtualPrinter {
  VirtualPrinterOptions options;
  int port = 0;
  int listen_fd = -1;
  int wake_read = -1, wake_write = -1;
  std::thread worker;
  std::vector<int> held;  // connections a stalled printer keeps without reading
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> status_requests{0};
  std::atomic<PrinterCondition> condition{PrinterCondition::Ready};
  std::atomic<int> lines_per_second{0};
  int64_t next_number = 1;

  std::mutex mu;  // guards the fields below
  std::condition_variable changed;
  PrinterMode mode = PrinterMode::Print;
  PrinterMode wanted = PrinterMode::Print;
  std::string mode_error;
  bool stopping = false;
  bool stopped = false;
};

namespace {

void wake(VirtualPrinter& p) {
  char c = 1;
  while (::write(p.wake_write, &c, 1) < 0 && errno == EINTR) {
  }
}

void drainWake(VirtualPrinter& p) {
  char buf[64];
  while (::read(p.wake_read, buf, sizeof buf) > 0) {
  }
}

void closeHeld(VirtualPrinter& p) {
  for (int fd : p.held) ::close(fd);
  p.held.clear();
}

bool isFault(PrinterCondition c) {
  return c == PrinterCondition::PaperOut || c == PrinterCondition::CoverOpen || c == PrinterCondition::Offline ||
         c == PrinterCondition::Error;
}

// The answer to DLE EOT n in condition `c`: bits 1 and 4 always set.
uint8_t statusByte(PrinterCondition c, uint8_t n) {
  uint8_t b = 0x12;
  if (n == 1 && isFault(c)) b |= 0x08;  // offline
  if (n == 2 && c == PrinterCondition::CoverOpen) b |= 0x04;
  if (n == 2 && c == PrinterCondition::PaperOut) b |= 0x20;
  if (n == 2 && c == PrinterCondition::Error) b |= 0x40;
  if (n == 3 && c == PrinterCondition::Error) b |= 0x20;  // unrecoverable
  if (n == 4 && c == PrinterCondition::PaperNearEnd) b |= 0x0c;
  if (n == 4 && c == PrinterCondition::PaperOut) b |= 0x6c;
  return b;
}

// The answer to GS r n: the paper sensors for n 1, the drawer for n 2.
uint8_t paperSensorByte(PrinterCondition c, uint8_t n) {
  if (n == 2 || n == '2') return 0x00;
  if (c == PrinterCondition::PaperNearEnd) return 0x03;
  if (c == PrinterCondition::PaperOut) return 0x0c;
  return 0x00;
}

// An automatic status block: printer, error, paper sensor and other bytes.
std::string statusBlock(PrinterCondition c) {
  std::string block(4, '\0');
  block[0] = static_cast<char>(0x10 | (isFault(c) ? 0x08 : 0) | (c == PrinterCondition::CoverOpen ? 0x20 : 0));
  block[1] = static_cast<char>(c == PrinterCondition::Error ? 0x20 : 0);
  block[2] = static_cast<char>(c == PrinterCondition::PaperNearEnd ? 0x03 : c == PrinterCondition::PaperOut ? 0x0f : 0);
  return block;
}

void sendBytes(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the sender has gone: nobody to answer
    off += static_cast<size_t>(n);
  }
}

struct Confirm {
  uint8_t n = 1;
  int64_t lines = 0;  // printed lines before it
};

// One connection's stream, parsed command by command as it arrives. Status
// commands are answered and left out of what prints; real-time requests are
// answered wherever their bytes are, also inside another command's data.
struct Stream {
  std::string bytes;      // printed bytes
  std::string command;    // a command whose length is not known yet
  uint64_t data_left = 0; // bytes still belonging to the last command's data
  uint8_t last[2] = {0, 0};  // the two bytes before, for real-time requests
  bool requests = false;
  bool asb = false;       // automatic status back enabled
  PrinterCondition reported = PrinterCondition::Ready;  // last condition sent by ASB
  int64_t lines = 0;      // lines printed so far (line feeds and image heights)
  std::deque<Confirm> confirms;  // GS r requests not answered yet
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Commands and text that print; a line feed counts as a printed line.
void keep(Stream& st, bool printing, std::string_view bytes) {
  if (!printing) return;
  st.bytes.append(bytes);
  st.lines += std::count(bytes.begin(), bytes.end(), '\n');
}

void sendStatusBlock(Stream& st, PrinterCondition c, std::string& answers) {
  st.reported = c;
  if (c != PrinterCondition::Silent) answers += statusBlock(c);
}

// A whole command (without its data) at the stream's level.
void takeCommand(Stream& st, PrinterCondition c, std::string& answers) {
  const std::string& cmd = st.command;
  uint8_t c0 = static_cast<uint8_t>(cmd[0]);
  uint8_t c1 = cmd.size() > 1 ? static_cast<uint8_t>(cmd[1]) : 0;
  uint8_t arg = cmd.size() > 2 ? static_cast<uint8_t>(cmd[2]) : 0;
  if (c0 == 0x10 && cmd.size() > 1) {  // real-time: answered as the bytes arrived
    st.requests = true;
    return;
  }
  if (c0 == 0x1d && c1 == 'r') {
    st.requests = true;
    if (c != PrinterCondition::Silent && (arg == 1 || arg == 2 || arg == '1' || arg == '2')) {
      st.confirms.push_back({arg, st.lines});
    }
    return;
  }
  if (c0 == 0x1d && c1 == 'a') {
    st.asb = arg != 0;
    if (st.asb) sendStatusBlock(st, c, answers);
    return;
  }
  keep(st, !isFault(c), cmd);
  // A raster image takes as long to print as text lines of its height (24 dots a line).
  if (c0 == 0x1d && c1 == 'v' && cmd.size() >= 8 && !isFault(c)) {
    st.lines += ((static_cast<uint8_t>(cmd[6]) | static_cast<uint8_t>(cmd[7]) << 8) + 23) / 24;
  }
}

// How many bytes from `data` on are image data or plain text holding no
// DLE, so that they can be taken at once: they neither complete nor start a
// real-time request, and text without ESC, GS or FS starts no command.
size_t plainRun(const Stream& st, const char* data, size_t n) {
  if (st.last[1] == 0x10 || (st.last[0] == 0x10 && st.last[1] == 0x04)) return 0;
  const void* dle = std::memchr(data, 0x10, n);
  size_t limit = dle ? static_cast<size_t>(static_cast<const char*>(dle) - data) : n;
  if (st.data_left > 0) return static_cast<size_t>(std::min<uint64_t>(st.data_left, limit));
  if (!st.command.empty()) return 0;
  size_t k = 0;
  while (k < limit && data[k] != 0x1b && data[k] != 0x1c && data[k] != 0x1d) ++k;
  return k;
}

void takeBytes(VirtualPrinter& p, int fd, Stream& st, const char* data, size_t n) {
  PrinterCondition c = p.condition.load();
  const bool printing = !isFault(c);
  std::string answers;
  for (size_t i = 0; i < n; ++i) {
    if (size_t run = plainRun(st, data + i, n - i); run > 0) {
      if (st.data_left > 0) {
        st.data_left -= run;
        if (printing) st.bytes.append(data + i, run);
      } else {
        keep(st, printing, std::string_view(data + i, run));
      }
      st.last[0] = run > 1 ? static_cast<uint8_t>(data[i + run - 2]) : st.last[1];
      st.last[1] = static_cast<uint8_t>(data[i + run - 1]);
      i += run - 1;
      continue;
    }
    uint8_t b = static_cast<uint8_t>(data[i]);
    if (st.last[0] == 0x10 && st.last[1] == 0x04 && b >= 1 && b <= 4) {
      p.status_requests++;
      if (c != PrinterCondition::Silent) answers.push_back(static_cast<char>(statusByte(c, b)));
      st.last[1] = 0;  // the request's last byte starts no other
    } else {
      st.last[0] = st.last[1];
      st.last[1] = b;
    }
    if (st.data_left > 0) {  // data, whatever its bytes
      --st.data_left;
      if (printing) st.bytes.push_back(static_cast<char>(b));
      continue;
    }
    st.command.push_back(static_cast<char>(b));
    while (!st.command.empty()) {
      EscposCommand cmd = escposCommand(st.command);
      if (!cmd.complete) break;
      std::string rest = st.command.substr(cmd.length);  // a lone DLE is known one byte late
      st.command.resize(cmd.length);
      takeCommand(st, c, answers);
      st.command = std::move(rest);
      st.data_left = cmd.data;
    }
  }
  sendBytes(fd, answers);
}

// When a GS r may be answered: once the lines before it would have printed.
std::chrono::steady_clock::time_point confirmDue(VirtualPrinter& p, const Stream& st, const Confirm& confirm) {
  int lps = p.lines_per_second.load();
  if (lps <= 0) return st.started;
  return st.started + std::chrono::milliseconds(confirm.lines * 1000 / lps);
}

// Answers the pending GS r in order when due and the printer can print, and
// sends a status block when the condition changed; returns the poll timeout
// until the next is due (-1: nothing pending).
int answerPending(VirtualPrinter& p, int fd, Stream& st) {
  PrinterCondition c = p.condition.load();
  std::string answers;
  if (st.asb && c != st.reported) sendStatusBlock(st, c, answers);
  int wait = -1;
  if (isFault(c) && !st.confirms.empty()) {
    wait = 50;  // held until the fault is cleared
  } else {
    while (!st.confirms.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(confirmDue(p, st, st.confirms.front()) -
                                                                        std::chrono::steady_clock::now());
      if (left.count() > 0) {
        wait = static_cast<int>(left.count());
        break;
      }
      answers.push_back(static_cast<char>(paperSensorByte(c, st.confirms.front().n)));
      st.confirms.pop_front();
    }
  }
  sendBytes(fd, answers);
  return wait;
}

// Reads one job until the sender closes; false when the printer is stopping.
bool readJob(VirtualPrinter& p, int fd, Stream& st) {
  char buf[65536];
  for (;;) {
    int wait = answerPending(p, fd, st);
    pollfd fds[2] = {{fd, POLLIN, 0}, {p.wake_read, POLLIN, 0}};
    int r = ::poll(fds, 2, wait < 0 ? kIdleMs : wait);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && wait >= 0) continue;
    if (r <= 0) return true;
    if (fds[1].revents) {
      std::lock_guard lock(p.mu);
      if (p.stopping) return false;
      drainWake(p);  // a mode change waits until this job is read
    }
    if (fds[0].revents) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      takeBytes(p, fd, st, buf, static_cast<size_t>(n));
    }
  }
}

void finishJob(VirtualPrinter& p, std::string bytes) {
  PrintedJob job;
  job.number = p.next_number++;
  job.bytes = std::move(bytes);
  if (!p.options.dir.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "job-%06lld", static_cast<long long>(job.number));
    std::string base = p.options.dir + "/" + name;
    if (writeFile(base + ".bin", job.bytes)) job.bin_path = base + ".bin";
    if (writeFile(base + ".txt", renderEscpos(job.bytes, p.options.columns))) job.text_path = base + ".txt";
    if (job.bin_path.empty() || job.text_path.empty()) {
      std::fprintf(stderr, "virtual printer: cannot save job %lld in %s: %s\n", static_cast<long long>(job.number),
                   p.options.dir.c_str(), std::strerror(errno));
    }
  }
  p.done++;
  if (p.options.on_job) p.options.on_job(job);
}

void applyModeChange(VirtualPrinter& p) {
  std::unique_lock lock(p.mu);
  if (p.wanted == p.mode) return;
  PrinterMode wanted = p.wanted;
  lock.unlock();
  closeHeld(p);
  ::close(p.listen_fd);
  std::string error;
  int fd = bindSocket(p.options.bind, p.port, wanted, error);
  lock.lock();
  p.listen_fd = fd;
  p.mode = wanted;
  p.mode_error = error;
  p.changed.notify_all();
}

void serve(VirtualPrinter& p) {
  for (;;) {
    PrinterMode mode;
    {
      std::lock_guard lock(p.mu);
      if (p.stopping) break;
      mode = p.mode;
    }
    pollfd fds[2] = {{p.wake_read, POLLIN, 0}, {p.listen_fd, POLLIN, 0}};
    bool listening = mode != PrinterMode::Refuse && p.listen_fd >= 0;
    int r = ::poll(fds, listening ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (fds[0].revents) {
      drainWake(p);
      applyModeChange(p);
      continue;
    }
    if (!listening || !fds[1].revents) continue;
    int conn = ::accept4(p.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    if (mode == PrinterMode::Stall) {
      p.held.push_back(conn);
      continue;
    }
    int one = 1;  // answers are single bytes, each awaited
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Stream st;
    st.reported = p.condition.load();
    st.asb = p.options.asb;
    if (st.asb) {
      std::string block;
      sendStatusBlock(st, st.reported, block);
      sendBytes(conn, block);
    }
    bool go_on = readJob(p, conn, st);
    ::close(conn);
    if (!isFault(p.condition.load())) st.bytes += st.command;  // a command cut short by the close
    if (!go_on) break;
    // A connection that only asked for the status, or whose bytes a fault
    // kept from printing, leaves no job behind.
    if (!st.bytes.empty() || !st.requests) finishJob(p, std::move(st.bytes));
    applyModeChange(p);
  }
  closeHeld(p);
}

void destroyPrinter(VirtualPrinter* p) {
  if (!p) return;
  stopVirtualPrinter(*p);
  delete p;
}

}  // namespace

VirtualPrinterStart startVirtualPrinter(const VirtualPrinterOptions& options) {
  VirtualPrinterStart out;
  std::unique_ptr<VirtualPrinter, void (*)(VirtualPrinter*)> p(new VirtualPrinter, destroyPrinter);
  p->stopped = true;  // until the worker runs there is nothing to stop
  p->options = options;
  p->mode = p->wanted = options.mode;
  p->condition = options.condition;
  p->lines_per_second = options.lines_per_second;
  if (!options.dir.empty()) {
    out.error = makeDirs(options.dir);
    if (!out.error.empty()) return out;
    p->next_number = lastJobNumber(options.dir) + 1;
  }
  p->listen_fd = bindSocket(options.bind, options.port, options.mode, out.error);
  if (p->listen_fd < 0) return out;
  p->port = boundPort(p->listen_fd);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    out.error = errnoText("pipe");
    ::close(p->listen_fd);
    return out;
  }
  p->wake_read = pipe_fds[0];
  p->wake_write = pipe_fds[1];
  p->stopped = false;
  VirtualPrinter* raw = p.get();
  p->worker = std::thread([raw] { serve(*raw); });
  out.printer = std::move(p);
  return out;
}

int virtualPrinterPort(const VirtualPrinter& p) { return p.port; }

std::string setVirtualPrinterMode(VirtualPrinter& p, PrinterMode mode) {
  std::unique_lock lock(p.mu);
  p.wanted = mode;
  wake(p);
  p.changed.wait(lock, [&] { return p.mode == p.wanted || p.stopping; });
  return p.mode_error;
}

void setVirtualPrinterCondition(VirtualPrinter& p, PrinterCondition condition) {
  p.condition = condition;
  std::lock_guard lock(p.mu);
  if (!p.stopping) wake(p);  // an open connection with automatic status back hears of it at once
}

void setVirtualPrinterSpeed(VirtualPrinter& p, int lines_per_second) { p.lines_per_second = lines_per_second; }

bool parsePrinterCondition(const std::string& name, PrinterCondition& out) {
  static const std::pair<const char*, PrinterCondition> names[] = {
      {"ready", PrinterCondition::Ready},         {"near-end", PrinterCondition::PaperNearEnd},
      {"paper-out", PrinterCondition::PaperOut},  {"cover-open", PrinterCondition::CoverOpen},
      {"offline", PrinterCondition::Offline},     {"silent", PrinterCondition::Silent},
      {"error", PrinterCondition::Error},
  };
  for (const auto& [n, c] : names) {
    if (name == n) {
      out = c;
      return true;
    }
  }
  return false;
}

int64_t virtualPrinterStatusRequests(const VirtualPrinter& p) { return p.status_requests.load(); }

int64_t virtualPrinterJobCount(const VirtualPrinter& p) { return p.done.load(); }

void stopVirtualPrinter(VirtualPrinter& p) {
  if (p.stopped) return;
  p.stopped = true;
  {
    std::lock_guard lock(p.mu);
    p.stopping = true;
  }
  p.changed.notify_all();
  wake(p);
  if (p.worker.joinable()) p.worker.join();
  if (p.listen_fd >= 0) ::close(p.listen_fd);
  ::close(p.wake_read);
  ::close(p.wake_write);
}
