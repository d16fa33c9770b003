// kassora-virtual-printer: a network receipt printer on a loopback port.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "escpos.h"
#include "virtual_printer.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "usage: kassora-virtual-printer [--port N] [--bind ADDR] [--dir DIR] [--columns N] [--refuse | --stall]\n"
               "                               [--condition NAME] [--lines-per-second N] [--asb]\n"
               "       kassora-virtual-printer --render FILE [--columns N]\n"
               "  --port N      port on 127.0.0.1 (default 9100; 0 = any free port)\n"
               "  --bind ADDR   listen on this IPv4 address instead (inside a test's network namespace)\n"
               "  --dir DIR     folder for job-NNNNNN.bin (raw bytes) and job-NNNNNN.txt (rendering);\n"
               "                default ./virtual-printer-jobs\n"
               "  --columns N   characters per line at normal size (default 48; 32 for 58 mm paper)\n"
               "  --refuse      hold the port but refuse every connection\n"
               "  --stall       accept connections but never read (the sender's writes block)\n"
               "  --condition NAME  what it reports and whether it prints: ready, near-end, paper-out,\n"
               "                cover-open, offline, error, silent (no status answers); default ready\n"
               "  --lines-per-second N  confirm a job (GS r) only once its lines would have printed\n"
               "  --asb         send automatic status back from connect (as if set on the printer)\n"
               "  --render FILE print the rendering of a saved job and exit\n"
               "While running it reads commands from standard input, one per line: a condition name,\n"
               "or \"slow N\" / \"fast\" for the print speed.\n");
}

// A blank string gives npos for both searches, so it returns "" before substr could throw on that
// start position. Newline is not in the set because runCommands has already cut the line there; \r
// is, so input with CRLF endings works.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Accepts a whole decimal number from 0 to 65535 and leaves `out` untouched otherwise. "80x" fails
// because strtol stops at the x and *end is not the terminator; a value too big for long comes
// back clamped and fails the range test.
bool parseInt(const std::string& text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

// Applies one command line from standard input; answers on standard output.
void applyCommand(VirtualPrinter& printer, const std::string& line) {
  PrinterCondition condition;
  int speed = 0;
  if (parsePrinterCondition(line, condition)) {
    setVirtualPrinterCondition(printer, condition);
  } else if (line == "fast") {
    // Speed 0 stands for no limit here, which is why "slow 0" is turned down below and reported as
    // unknown.
    setVirtualPrinterSpeed(printer, 0);
  } else if (line.rfind("slow ", 0) == 0 && parseInt(line.substr(5), speed) && speed > 0) {
    setVirtualPrinterSpeed(printer, speed);
  } else if (!line.empty()) {
    std::printf("unknown command: %s\n", line.c_str());
    std::fflush(stdout);
    return;
  } else {
    return;
  }
  std::printf("now %s\n", line.c_str());
  // When stdout is a pipe it is fully buffered, so without the flush a controlling program would
  // wait for an answer that is still in the buffer.
  std::fflush(stdout);
}

// Reads commands from standard input until SIGINT or SIGTERM (blocked in
// `stop`) arrives; standard input at its end is simply no longer read.
void runCommands(VirtualPrinter& printer, const sigset_t& stop) {
  int sigfd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  bool input = true;
  std::string line;
  for (;;) {
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // After end of input only the signal descriptor is polled. The array is rebuilt each round, so
    // fds[1].revents then stays 0 and the stdin part is skipped.
    int r = ::poll(fds, input ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    // The signal is checked before stdin, so commands still waiting to be read at shutdown are
    // dropped.
    if (r < 0 || fds[0].revents) break;
    if (!fds[1].revents) continue;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input = false;
      continue;
    }
    line.append(buf, static_cast<size_t>(n));
    // One read may hold several commands or part of one. With "ready\nslow 5\nfa" two commands run
    // and "fa" stays in `line` until a later read completes it; a last line without a newline is
    // never run.
    for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
      applyCommand(printer, trim(line.substr(0, nl)));
    }
  }
  ::close(sigfd);
}

}  // namespace

int main(int argc, char** argv) {
  VirtualPrinterOptions opt;
  opt.dir = "virtual-printer-jobs";
  std::string render;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Drops one of two leading dashes, so --port and -port both match the names below.
    if (a.rfind("--", 0) == 0) a = a.substr(1);
    std::string value;
    bool has_value = false;
    // Splits at the first '=' only: "--dir=a=b" gives the name "-dir" and the value "a=b".
    if (auto eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // Fetches the option's value, taking the next argument and advancing i if there was no '='. It
    // must stay behind the name test in each && chain, or a non-matching option would swallow an
    // argument.
    auto need = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    // Branches with an empty body do their work in the condition, where the parser writes straight
    // into opt. A value that fails to parse matches no later name and ends in the error branch.
    if (a == "-help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "-bind" && need()) {
      opt.bind = value;
    } else if (a == "-port" && need() && parseInt(value, opt.port)) {
    } else if (a == "-dir" && need()) {
      opt.dir = value;
    } else if (a == "-columns" && need() && parseInt(value, opt.columns) && opt.columns > 0) {
    } else if (a == "-refuse") {
      // Refuse and Stall share one field, so the last one given wins.
      opt.mode = PrinterMode::Refuse;
    } else if (a == "-stall") {
      opt.mode = PrinterMode::Stall;
    } else if (a == "-condition" && need() && parsePrinterCondition(value, opt.condition)) {
    } else if (a == "-lines-per-second" && need() && parseInt(value, opt.lines_per_second)) {
    } else if (a == "-asb") {
      opt.asb = true;
    } else if (a == "-render" && need()) {
      render = value;
    } else {
      // If need() has moved i on, this names the rejected value rather than the option: "--port
      // abc" reports abc.
      std::fprintf(stderr, "kassora-virtual-printer: bad option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }

  // Runs after all arguments are parsed, so --columns counts whether it comes before or after
  // --render. No port is opened on this path.
  if (!render.empty()) {
    std::ifstream in(render, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kassora-virtual-printer: cannot read %s: %s\n", render.c_str(), std::strerror(errno));
      return 1;
    }
    std::stringstream bytes;
    // For an empty file this sets the stream's fail bit, but bytes.str() still returns an empty
    // string to render.
    bytes << in.rdbuf();
    std::fputs(renderEscpos(bytes.str(), opt.columns).c_str(), stdout);
    return 0;
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Must come before the printer starts, because threads inherit the mask of the thread that
  // creates them. A signal arriving before runCommands opens its descriptor stays pending and is
  // picked up there.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Has to be set before startVirtualPrinter receives opt. An empty bin_path is taken to mean the
  // job was not written to disk.
  opt.on_job = [](const PrintedJob& job) {
    if (job.bin_path.empty()) {
      std::printf("job %lld: %zu bytes (not saved)\n", static_cast<long long>(job.number), job.bytes.size());
    } else {
      std::printf("job %lld: %zu bytes saved to %s, rendered to %s\n", static_cast<long long>(job.number),
                  job.bytes.size(), job.bin_path.c_str(), job.text_path.c_str());
    }
    std::fflush(stdout);
  };
  VirtualPrinterStart started = startVirtualPrinter(opt);
  if (!started.printer) {
    std::fprintf(stderr, "kassora-virtual-printer: %s\n", started.error.c_str());
    return 1;
  }
  const char* note = opt.mode == PrinterMode::Refuse ? " (refusing connections)"
                     : opt.mode == PrinterMode::Stall ? " (accepting but not reading)"
                                                      : "";
  // The port is asked from the printer, not taken from opt, since --port 0 lets any free port be
  // chosen.
  std::printf("listening on %s:%d%s\n", opt.bind.c_str(), virtualPrinterPort(*started.printer), note);
  std::fflush(stdout);

  runCommands(*started.printer, stop);
  stopVirtualPrinter(*started.printer);
  return 0;
}
