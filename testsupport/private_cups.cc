/*
 * Runs a throwaway cupsd out of one scratch folder and drives it with the system's CUPS
 * command-line tools. The constructor lays out the folders, writes both configuration files,
 * installs the test's backends if there are some, then starts the scheduler and waits for it to
 * answer; what went wrong ends up in `error`. The tools find the socket through CUPS_SERVER, which
 * belongs to the whole process, so only one scheduler can be the current one at a time.
 */
#include "private_cups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wait.h"

namespace {

// Runs `argv` with its output in `out`: true when it exits 0.
bool runQuietly(const std::vector<std::string>& argv, const std::string& out, std::string* text = nullptr) {
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int status = runToEnd(argv, {}, {.out = fd, .err = fd});
  ::close(fd);
  // Read on failure too, so the caller can report what the program said.
  if (text) *text = readFile(out);
  return status == 0;
}

}  // namespace

// CUPS runs a backend without arguments to list devices and with job arguments to print; the
// sixth, when given, is the file to send, otherwise the data comes on standard input. The switch
// files are polled each second, so deleting one lets a waiting job go on. They are checked before
// a byte reaches "received".
std::string standInUsbBackend(const std::string& listLine) {
  std::string quoted;  // for one single-quoted shell word
  // A quote closes the word, adds an escaped quote and reopens it: it's becomes it'\''s.
  for (char c : listLine) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // cupsd hands backends its ServerRoot, the private scheduler's folder.
  return "#!/bin/sh\n"
         "out=\"$CUPS_SERVERROOT/backend-out\"\n"
         "if [ $# -eq 0 ]; then printf '%s\\n' '" + quoted + "'; exit 0; fi\n"
         "while [ -e \"$out/unplugged\" ]; do echo 'INFO: Waiting for printer to become available.' >&2; sleep 1; done\n"
         "if [ -e \"$out/paper-out\" ]; then\n"
         "  echo 'STATE: +media-empty-error' >&2\n"
         "  while [ -e \"$out/paper-out\" ]; do echo 'INFO: Out of paper.' >&2; sleep 1; done\n"
         "  echo 'STATE: -media-empty-error' >&2\n"
         "fi\n"
         "if [ -e \"$out/fail\" ]; then echo 'ERROR: Unable to send data to printer.' >&2; exit 1; fi\n"
         "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi >> \"$out/received\"\n";
}

PrivateCups::PrivateCups(const PrivateCupsOptions& options) {
  const std::string d = dir.path;
  socket = d + "/cups.sock";
  // Parents come before children, since mkdir makes one level: "spool" before "spool/tmp".
  for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd"}) ::mkdir((d + "/" + sub).c_str(), 0775);
  writeFile(d + "/cupsd.conf",
            "Listen " + socket + "\nLogLevel warn\nBrowsing Off\nDefaultAuthType None\n" +
                (options.keepJobHistory ? "" : "PreserveJobHistory Off\n") +
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n" +
                (options.refuseAdmin ? "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer>\n    AuthType Default\n"
                                       "    Require user @SYSTEM\n  </Limit>\n"
                                     : "") +
                "  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n");
  // cupsd drops to User for filters and backends; as root it needs "lp".
  writeFile(d + "/cups-files.conf",
            std::string("User lp\nGroup lp\n") +
                // Nobody is in nogroup: CUPS refuses the test what it refuses a user outside lpadmin.
                (options.refuseAdmin ? "SystemGroup nogroup\n" : "") + "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nTempDir " + d +
                "/spool/tmp\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nErrorLog " + d +
                "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                "/log/page_log\nServerBin " + (options.backends.empty() ? "/usr/lib/cups" : d + "/serverbin") + "\nDataDir /usr/share/cups\n");
  ::chmod(d.c_str(), 0755);
  // Both recursive changes must run before serverbin is made: g+rwX would leave its programs
  // writable by the group, and CUPS would not run them.
  runQuietly({"chgrp", "-R", "lp", d}, d + "/chgrp.out");
  runQuietly({"chmod", "-R", "g+rwX", d}, d + "/chmod.out");
  ::mkdir(backendOutput().c_str(), 0777);
  ::chmod(backendOutput().c_str(), 0777);
  if (!options.backends.empty()) {
    // CUPS runs only programs that neither group nor others may change, in
    // folders the same holds for.
    ::mkdir((d + "/serverbin").c_str(), 0755);
    ::mkdir((d + "/serverbin/backend").c_str(), 0755);
    // The backend folder is not linked, so CUPS finds the test's scripts there and none of the
    // system's.
    for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
      if (::symlink((std::string("/usr/lib/cups/") + sub).c_str(), (d + "/serverbin/" + sub).c_str()) != 0)
        error = std::string("cannot link the system's CUPS ") + sub + ": " + std::strerror(errno);
    for (const auto& [name, script] : options.backends) {
      std::string path = d + "/serverbin/backend/" + name;
      writeFile(path, script);
      ::chmod(path.c_str(), 0755);
    }
  }

  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  cupsd = Child({"cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, {},
                {.in = null, .out = null, .err = null});
  ::close(null);
  ::setenv("CUPS_SERVER", socket.c_str(), 1);

  // lpstat -r exits 0 either way; only its text says whether the scheduler answers.
  std::string answer;
  bool up = waitUntil(
      [&] {
        // `up` is therefore true for a dead scheduler as well, which is why the answer is checked
        // again after the wait.
        if (!cupsd.stillRunning()) return true;  // ended: nothing to wait for
        runQuietly({"lpstat", "-r"}, d + "/lpstat.out", &answer);
        return answer.rfind("scheduler is running", 0) == 0;
      },
      std::chrono::seconds(60));
  // An earlier link error is kept, as it names the cause more closely.
  if (error.empty() && (!up || answer.rfind("scheduler is running", 0) != 0))
    error = "cupsd is not answering (lpstat -r said \"" + answer + "\"): " + readFile(d + "/log/error_log");
}

PrivateCups::~PrivateCups() {
  // Members are destroyed after this body, so the scratch folder is still there when the scheduler
  // is told to stop.
  cupsd.stop();
  ::unsetenv("CUPS_SERVER");
}

std::string PrivateCups::addRawQueue(const std::string& name, int port) {
  std::string out;
  // -E must follow -p: there it enables the queue and accepts jobs, while before it lpadmin takes
  // it as a request for encryption.
  if (runQuietly({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port)},
                 dir / "lpadmin.out", &out))
    return "";
  return out.empty() ? "lpadmin failed" : out;
}
