#include "x_session.h"

#include <fcntl.h>

#include <vector>

#include "test_root.h"

XSession startXSession(const std::string& home) {
  XSession s;
  // Mesa's shader cache goes to XDG_CACHE_HOME, else under the passwd home;
  // temporary files under the test's root.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                                        "TMPDIR=" + testRoot()};
  {
    // Xvfb picks a free display and writes its number to the descriptor it is given.
    Pipe number;
    ::fcntl(number.write, F_SETFD, 0);  // Xvfb inherits the writing end only
    s.display = Child({"Xvfb", "-displayfd", std::to_string(number.write), "-nolisten", "tcp", "-screen", "0",
                       "1400x1000x24"},
                      env);
    number.closeWrite();
    auto line = readLine(number.read);
    if (!line || line->empty()) {
      s.error = "Xvfb did not name a display within 60 s";
      return s;
    }
    s.displayName = ":" + *line;
  }
  Pipe address;
  // Its socket in `home`, not the session configuration's /tmp: a daemon killed
  // with the test (SIGKILL, as ctest does on a timeout) cannot remove it.
  s.bus = Child({"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:tmpdir=" + home},
                env, {.out = address.write});
  address.closeWrite();
  auto line = readLine(address.read);
  if (!line || line->empty()) {
    s.error = "dbus-daemon did not print its address within 60 s";
    return s;
  }
  s.busAddress = *line;
  return s;
}
