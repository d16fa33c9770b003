#pragma once
// A private X display (Xvfb) and session bus for GUI tests.

#include <string>

#include "child.h"

struct XSession {
  Child display;  // Xvfb
  Child bus;      // dbus-daemon --session
  std::string displayName;  // ":N"
  std::string busAddress;
  std::string error;  // why the session did not start, empty when it did
};

/// Starts Xvfb on a free display and a session bus, both with `home` as HOME
/// and its .cache as XDG_CACHE_HOME; the bus's socket is made in `home`.
/// Destroying the record ends both (the bus first).
XSession startXSession(const std::string& home);
