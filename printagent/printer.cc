#include "printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "log.h"
#include "printer_other.h"

namespace {

using Clock = std::chrono::steady_clock;

// Splits "host:port" or "[host]:port" as Go's net.SplitHostPort does.
Error splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  auto fail = [&](const char* why) { return makeError("address " + addr + ": " + why); };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  if (!addr.empty() && addr[0] == '[') {
    size_t close = addr.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    if (close + 1 == addr.size()) return fail("missing port in address");
    if (close + 1 != colon) return fail(addr[close + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = addr.substr(1, close - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  if (addr.find('[', 1) != std::string::npos) return fail("unexpected '[' in address");
  if (addr.find(']') != std::string::npos && addr[0] != '[') return fail("unexpected ']' in address");
  port = addr.substr(colon + 1);
  return nullptr;
}

std::string sockaddrText(const sockaddr* sa) {
  char ip[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET6) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in4->sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(in4->sin_port));
}

bool validPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Connects to one resolved address before `deadline`; returns the socket or
// -1 with `err` set to Go's dial error text.
int connectOne(const addrinfo* ai, Clock::time_point deadline, Error& err) {
  std::string remote = sockaddrText(ai->ai_addr);
  int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = makeError("dial tcp " + remote + ": socket: " + errnoString(errno));
    return -1;
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      err = makeError("dial tcp " + remote + ": connect: " + errnoString(errno));
      ::close(fd);
      return -1;
    }
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, msLeft(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        err = makeError("dial tcp " + remote + ": i/o timeout");
        ::close(fd);
        return -1;
      }
      break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) {
      err = makeError("dial tcp " + remote + ": connect: " + errnoString(soErr));
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

Error sendRaw(const std::string& data, const Printer& printer) {
  if (printer.Type == "lan") return sendTCP(printer.Address, data);
  if (printer.Type == "usb" || printer.Type == "windows" || printer.Type == "bluetooth") {
    return sendToSystemPrinter(printer.Address, data);
  }
  return makeError("printer type " + quote(printer.Type) + " is not handled by this agent");
}

Error sendTCP(const std::string& address, const std::string& data, const TCPLimits& limits) {
  std::string addr = address;
  if (addr.find(':') == std::string::npos) addr += ":9100";
  auto connectError = [&](Error cause) { return wrapError("connect " + addr + ": ", cause); };

  Clock::time_point connectDeadline = Clock::now() + limits.connect;
  std::string host, port;
  if (Error err = splitHostPort(addr, host, port)) return connectError(wrapError("dial tcp: ", err));
  // getaddrinfo would take a port beyond 65535 modulo 65536 and print on
  // another printer; a service name is no printer port either.
  if (!validPort(port)) return connectError(makeError("port " + quote(port) + " is not a number from 1 to 65535"));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    std::string why = gai == EAI_NONAME ? "no such host" : gai_strerror(gai);
    return connectError(makeError("dial tcp: lookup " + host + ": " + why));
  }
  int fd = -1;
  Error dialErr;
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    if (Clock::now() >= connectDeadline && dialErr) break;
    fd = connectOne(ai, connectDeadline, dialErr);
  }
  ::freeaddrinfo(list);
  if (fd < 0) return connectError(dialErr ? dialErr : makeError("dial tcp " + addr + ": no address"));

  // The ends as they are now: after a reset the peer is no longer known.
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl);
  std::string ends = sockaddrText(reinterpret_cast<sockaddr*>(&local)) + "->" +
                     sockaddrText(reinterpret_cast<sockaddr*>(&remote));

  // One deadline for the whole transfer: a printer that stops reading must
  // not hold the agent for longer than this.
  Clock::time_point writeDeadline = Clock::now() + limits.write;
  Error writeErr;
  size_t off = 0;
  while (off < data.size()) {
    if (Clock::now() >= writeDeadline) {
      writeErr = makeError("i/o timeout");
      break;
    }
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n >= 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      int left = msLeft(writeDeadline);
      int ready = left > 0 ? ::poll(&p, 1, left) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) continue;
      writeErr = makeError("i/o timeout");
    } else {
      writeErr = makeError(errnoString(errno));
    }
    break;
  }
  if (writeErr) {
    ::close(fd);
    return wrapError("write " + addr + ": ", wrapError("write tcp " + ends + ": ", writeErr));
  }
  ::close(fd);
  return nullptr;
}
