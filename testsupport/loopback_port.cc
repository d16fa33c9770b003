/*
 * Hands out loopback TCP sockets on ports the kernel picks, each in a move-only record that owns
 * the descriptor and closes it. Both public functions fill in an address of their own family with
 * port 0 and pass it to one shared template. That binds it, listens if asked, and reads the chosen
 * port back.
 */
#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

// The source is left with fd -1, so its destructor closes nothing.
LoopbackPort::LoopbackPort(LoopbackPort&& other) noexcept
    : fd(std::exchange(other.fd, -1)), port(std::exchange(other.port, 0)), ipv6(other.ipv6) {}

LoopbackPort& LoopbackPort::operator=(LoopbackPort&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    port = std::exchange(other.port, 0);
    ipv6 = other.ipv6;
  }
  return *this;
}

LoopbackPort::~LoopbackPort() {
  if (fd >= 0) ::close(fd);
}

std::string LoopbackPort::address() const { return (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port); }

namespace {

template <class SockAddr>
LoopbackPort bindTo(SockAddr a, bool listening) {
  constexpr bool v6 = std::is_same_v<SockAddr, sockaddr_in6>;
  LoopbackPort out;
  out.ipv6 = v6;
  out.fd = ::socket(out.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = sizeof a;
  // `a` goes in with port 0 and getsockname writes the assigned port into it. After a later step
  // fails, `out` still owns its socket.
  if (out.fd < 0 || ::bind(out.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listening && ::listen(out.fd, 16) != 0) || ::getsockname(out.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return out;  // port stays 0
  }
  if constexpr (v6) out.port = ntohs(a.sin6_port);
  else out.port = ntohs(a.sin_port);
  return out;
}

}  // namespace

LoopbackPort bindLoopbackPort(bool listening) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bindTo(a, listening);
}

LoopbackPort bindLoopbackPort6(bool listening) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  return bindTo(a, listening);
}
