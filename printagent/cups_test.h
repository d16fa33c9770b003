#pragma once
// A private CUPS daemon for tests: its own folders and a local socket in a
// scratch folder, reached by lp and lpstat through CUPS_SERVER. Raw queues
// point at loopback TCP listeners, so a test sees the exact bytes arrive.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "loopback_test.h"
#include "process.h"

struct PrivateCups {
  ScratchDir dir;
  pid_t pid = -1;
  std::string socket;
  std::string error;  // why it did not start, if it did not

  PrivateCups() {
    const std::string d = dir.path;
    socket = d + "/cups.sock";
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd"}) ::mkdir((d + "/" + sub).c_str(), 0775);
    spit(d + "/cupsd.conf",
         "Listen " + socket + "\nLogLevel warn\nBrowsing Off\nDefaultAuthType None\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n");
    // cupsd drops to User for filters and backends; as root it needs "lp".
    spit(d + "/cups-files.conf", "User lp\nGroup lp\nServerRoot " + d + "\nRequestRoot " + d + "/spool\nTempDir " + d +
                                     "/spool/tmp\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nErrorLog " + d +
                                     "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                                     "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
    ::chmod(d.c_str(), 0755);
    processRun({"chgrp", "-R", "lp", d});
    processRun({"chmod", "-R", "g+rwX", d});

    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      ::execlp("cupsd", "cupsd", "-f", "-c", (d + "/cupsd.conf").c_str(), "-s", (d + "/cups-files.conf").c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setenv("CUPS_SERVER", socket.c_str(), 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        error = "cupsd ended: " + slurp(d + "/log/error_log");
        return;
      }
      // lpstat -r exits 0 either way; only its text says whether the scheduler answers.
      auto answer = processCombinedOutput({"lpstat", "-r"});
      if (answer.err == nullptr && answer.value.rfind("scheduler is running", 0) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "cupsd did not answer within 30 s: " + slurp(d + "/log/error_log");
  }

  ~PrivateCups() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("CUPS_SERVER");
  }

  bool running() const { return pid > 0 && error.empty(); }

  /// Adds an enabled raw queue whose device is the TCP listener at `port`.
  Error addRawQueue(const std::string& name, int port) {
    return processCombinedOutput({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port)}).err;
  }
};
