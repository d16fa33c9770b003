#pragma once
// Ports on 127.0.0.1 (or ::1) for stand-in printers and servers: each test binds a
// free one, so test runs on one machine never meet on a port.

#include <string>

/// A socket bound to a free port on 127.0.0.1, closed with the record.
struct LoopbackPort {
  int fd = -1;
  int port = 0;  // 0 when the port could not be had
  bool ipv6 = false;  // bound to ::1
  LoopbackPort() = default;
  LoopbackPort(LoopbackPort&& other) noexcept;
  LoopbackPort& operator=(LoopbackPort&& other) noexcept;
  ~LoopbackPort();
  /// "127.0.0.1:PORT", or "[::1]:PORT"
  std::string address() const;
};

/// A listening port takes connections and leaves them to the test; one that
/// does not listen refuses them, and stays this test's while it is held.
LoopbackPort bindLoopbackPort(bool listening);
/// The same on ::1.
LoopbackPort bindLoopbackPort6(bool listening);
