// kassora-standin-server: the point-of-sale stand-in on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin_server.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "usage: kassora-standin-server [--port N] [--data FILE] [--user NAME] [--password PW]\n"
               "                              [--store NAME] [--lease-seconds N] [--no-lease] [--login-401] [--log]\n"
               "  --port N           port on 127.0.0.1 (default 8787; 0 = any free port)\n"
               "  --data FILE        keep stores, users, stations, printers and jobs in this JSON file\n"
               "  --user NAME        login user name (default demo)\n"
               "  --password PW      login password (default demo123)\n"
               "  --store NAME       store name (default \"Demo Store\")\n"
               "  --lease-seconds N  re-offer a job whose outcome is not reported after N seconds (default 60)\n"
               "  --no-lease         offer the oldest job without a reported outcome on every poll\n"
               "  --login-401        answer a wrong login with HTTP 401 instead of status false\n"
               "  --log              log each request to standard error\n");
}

// Accepts a whole decimal number from 0 to 6553500 and leaves out untouched otherwise. The test of
// *text refuses an empty value, for which *end would be zero too; the test of *end refuses
// trailing text, as in 80x. A number too large for long comes back as LONG_MAX and fails the upper
// limit.
bool parseInt(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535 * 100) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  StandinOptions opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0) a = a.substr(1);  // one or two dashes
    std::string value;
    bool has_value = false;
    // Cut at the first equals sign, so a value may contain more of them: --store=A=B gives the
    // value A=B.
    if (auto eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // Takes the value from the same argument, or else from the next one and moves i past it. It
    // has to stand after the name test in the conditions below, or an option without a value would
    // swallow the argument behind it.
    auto need = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    int n = 0;
    if (a == "-help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "-port" && need() && parseInt(value.c_str(), n) && n <= 65535) {
      opt.port = n;
    } else if (a == "-data" && need()) {
      opt.data_file = value;
    } else if (a == "-user" && need()) {
      opt.user = value;
    } else if (a == "-password" && need()) {
      opt.password = value;
    } else if (a == "-store" && need()) {
      opt.store = value;
    } else if (a == "-lease-seconds" && need() && parseInt(value.c_str(), n)) {
      opt.lease = std::chrono::seconds(n);
    } else if (a == "-no-lease") {
      opt.no_lease = true;
    } else if (a == "-login-401") {
      opt.login_401 = true;
    } else if (a == "-log") {
      opt.log_requests = true;
    } else {
      std::fprintf(stderr, "kassora-standin-server: bad option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A client that closes its connection early then causes a write error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  StandinStart started = startStandin(opt);
  if (!started.server) {
    std::fprintf(stderr, "kassora-standin-server: %s\n", started.error.c_str());
    return 1;
  }
  std::printf("listening on %s\n", standinUrl(*started.server).c_str());
  // Output to a pipe is buffered and the process sleeps in sigwait next, so without the flush a
  // reader would not get the address, which with --port 0 it cannot know beforehand.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  std::fprintf(stderr, "kassora-standin-server: stopping (%s)\n", strsignal(sig));
  // Joins the threads and writes the final state. Destroying started.server stops it again, which
  // then returns at once.
  stopStandin(*started.server);
  return 0;
}
