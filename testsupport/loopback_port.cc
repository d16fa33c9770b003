/*
 * Binds TCP sockets to ports the system picks, and moves the descriptor between records so that
 * one owner closes it.
 */
#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

LoopbackPort::LoopbackPort(LoopbackPort&& other) noexcept
    : fd(std::exchange(other.fd, -1)), port(std::exchange(other.port, 0)) {}

LoopbackPort& LoopbackPort::operator=(LoopbackPort&& other) noexcept {
  if (this != &other) {
    // Overwriting fd unclosed would leak the socket held so far.
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    port = std::exchange(other.port, 0);
  }
  return *this;
}

LoopbackPort::~LoopbackPort() {
  if (fd >= 0) ::close(fd);
}

std::string LoopbackPort::address() const { return "127.0.0.1:" + std::to_string(port); }

LoopbackPort bindLoopbackPort(bool listening) {
  LoopbackPort out;
  out.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0, so bind picks a free port, which getsockname then writes back into a.
  if (out.fd < 0 || ::bind(out.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listening && ::listen(out.fd, 16) != 0) || ::getsockname(out.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // A socket already opened is closed by the record's destructor.
    return out;  // port stays 0
  }
  out.port = ntohs(a.sin_port);
  return out;
}
