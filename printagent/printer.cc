#include "printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "file_io.h"
#include "log.h"
#include "printer_cups.h"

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

// Rounded up: poll must not wake before the deadline, or a caller that
// checks the clock afterwards finds it not yet passed.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Connects to one resolved address before `deadline`; returns the socket, or
// none with `err` set to Go's dial error text.
OwnedFd connectOne(const addrinfo* ai, Clock::time_point deadline, Error& err) {
  std::string remote = sockaddrText(ai->ai_addr);
  OwnedFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    err = makeError("dial tcp " + remote + ": socket: " + errnoString(errno));
    return fd;
  }
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      err = makeError("dial tcp " + remote + ": connect: " + errnoString(errno));
      return OwnedFd();
    }
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      int n = ::poll(&p, 1, msLeft(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        err = makeError("dial tcp " + remote + ": i/o timeout");
        return OwnedFd();
      }
      break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      err = makeError("dial tcp " + remote + ": connect: " + errnoString(soErr));
      return OwnedFd();
    }
  }
  return fd;
}

// The socket's two ends as Go's net errors show them: "LOCAL->REMOTE".
std::string socketEnds(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl);
  return sockaddrText(reinterpret_cast<sockaddr*>(&local)) + "->" + sockaddrText(reinterpret_cast<sockaddr*>(&remote));
}

// Opens a non-blocking connection to `addr` (host:port) within the connect
// limit; returns the socket, or none with `err` set.
OwnedFd dialTCP(const std::string& addr, const TCPLimits& limits, Error& err) {
  auto connectError = [&](Error cause) { return wrapError("connect " + addr + ": ", cause); };
  Clock::time_point connectDeadline = Clock::now() + limits.connect;
  std::string host, port;
  if (Error e = splitHostPort(addr, host, port)) {
    err = connectError(wrapError("dial tcp: ", e));
    return OwnedFd();
  }
  // getaddrinfo would take a port beyond 65535 modulo 65536 and print on
  // another printer; a service name is no printer port either.
  if (!validPort(port)) {
    err = connectError(makeError("port " + quote(port) + " is not a number from 1 to 65535"));
    return OwnedFd();
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  if (gai != 0) {
    std::string why = gai == EAI_NONAME ? "no such host" : gai_strerror(gai);
    err = connectError(makeError("dial tcp: lookup " + host + ": " + why));
    return OwnedFd();
  }
  OwnedFd fd;
  Error dialErr;
  for (const addrinfo* ai = list.get(); ai && !fd.valid(); ai = ai->ai_next) {
    if (Clock::now() >= connectDeadline && dialErr) break;
    fd = connectOne(ai, connectDeadline, dialErr);
  }
  if (!fd.valid()) {
    err = connectError(dialErr ? dialErr : makeError("dial tcp " + addr + ": no address"));
    return OwnedFd();
  }
  // Status requests are a few bytes each and wait for their answer.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Writes all of `data` before `deadline`: a printer that stops reading must
// not hold the agent for longer than that.
Error sendAll(int fd, const std::string& data, Clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    if (Clock::now() >= deadline) return makeError("i/o timeout");
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n >= 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return makeError(errnoString(errno));
    pollfd p{fd, POLLOUT, 0};
    int left = msLeft(deadline);
    int ready = left > 0 ? ::poll(&p, 1, left) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return makeError("i/o timeout");
  }
  return nullptr;
}

// `ends` are taken when the connection is made: after a reset the peer is no
// longer known, and the error must still name the printer.
Error writeError(const std::string& addr, const std::string& ends, Error cause) {
  return wrapError("write " + addr + ": ", wrapError("write tcp " + ends + ": ", cause));
}

std::string withDefaultPort(const std::string& address) {
  return address.find(':') == std::string::npos ? address + ":9100" : address;
}

// The printer's answers read so far on one connection.
struct Answers {
  std::vector<uint8_t> status;  // DLE EOT answers, three per request
  bool confirmed = false;       // GS r answered
  bool closed = false;          // the printer closed or broke the connection
  size_t decoded = 0;           // status answers already taken into account
};

// Reads what the printer sends until `until` says enough or `deadline` passes.
void readAnswers(int fd, Clock::time_point deadline, Answers& a, const std::function<bool()>& until) {
  while (!until() && !a.closed) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    uint8_t buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      a.closed = true;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (isStatusAnswer(buf[i])) {
        a.status.push_back(buf[i]);
      } else if (!(buf[i] & 0x90)) {
        a.confirmed = true;
      }
    }
  }
}

// The state from the latest complete set of status answers not yet taken;
// Unknown when no new set is complete.
PrinterState takeStatus(Answers& a) {
  size_t complete = a.status.size() / 3 * 3;
  if (complete <= a.decoded) return PrinterState::Unknown;
  a.decoded = complete;
  return decodePrinterStatus(a.status[complete - 3], a.status[complete - 2], a.status[complete - 1]);
}

// Asks DLE EOT 1, 2 and 4 and waits up to the status wait for the answers.
PrinterState askStatus(int fd, const TCPLimits& limits, Answers& a) {
  if (sendAll(fd, kStatusRequest, Clock::now() + limits.status)) return PrinterState::Unknown;
  size_t want = a.status.size() / 3 * 3 + 3;
  readAnswers(fd, Clock::now() + limits.status, a, [&] { return a.status.size() >= want; });
  return takeStatus(a);
}

// After the job's bytes: GS r 1, then waits for its answer up to the confirm
// limit, asking the status now and then so that a fault while printing ends
// the wait.
PrintOutcome awaitConfirmation(int fd, const std::string& addr, const TCPLimits& limits, PrinterMemory& memory,
                               PrintOutcome out, Answers& a) {
  auto faultWhilePrinting = [&](PrinterState s) {
    out.state = s;
    out.err = makeError(printerFaultText(s) + " while printing (" + addr + ")");
    return out;
  };
  bool ask = Clock::now() >= memory.unconfirmedUntil;
  if (ask && sendAll(fd, kConfirmRequest, Clock::now() + limits.write)) ask = false;
  Clock::time_point deadline = Clock::now() + limits.confirm;
  // The schedule is kept across answers: an answer that ends a read early
  // must not push the next request back.
  Clock::time_point nextAsk = Clock::now() + limits.statusEvery;
  while (ask && !a.confirmed && !a.closed && Clock::now() < deadline) {
    readAnswers(fd, std::min(deadline, nextAsk), a, [&] { return a.confirmed || a.status.size() >= a.decoded + 3; });
    PrinterState s = takeStatus(a);
    if (printerStateIsFault(s)) return faultWhilePrinting(s);
    if (s != PrinterState::Unknown) out.state = s;
    if (!a.confirmed && Clock::now() >= nextAsk && Clock::now() < deadline) {
      if (sendAll(fd, kStatusRequest, Clock::now() + limits.status)) break;
      nextAsk = Clock::now() + limits.statusEvery;
    }
  }
  if (a.confirmed) {
    out.confirmed = true;
    return out;
  }
  // No confirmation: one more status request tells a fault from a printer
  // that does not answer GS r.
  PrinterState s = a.closed ? PrinterState::Unknown : askStatus(fd, limits, a);
  if (printerStateIsFault(s)) return faultWhilePrinting(s);
  if (s != PrinterState::Unknown) out.state = s;
  if (ask) memory.unconfirmedUntil = Clock::now() + limits.remember;
  return out;
}

}  // namespace

PrintOutcome sendRaw(const std::string& data, const Printer& printer, PrinterMemory* memory, const AllSent& allSent) {
  if (printer.Type == "lan") {
    PrinterMemory once;
    return printTCP(printer.Address, data, {}, memory ? *memory : once, allSent);
  }
  PrintOutcome out;
  if (printer.Type == "usb" || printer.Type == "windows" || printer.Type == "bluetooth") {
    out.err = sendToSystemPrinter(printer.Address, data, {}, allSent);
    out.confirmed = !out.err;  // CUPS said the job completed
    return out;
  }
  out.err = makeError("printer type " + quote(printer.Type) + " is not handled by this agent");
  return out;
}

Error sendTCP(const std::string& address, const std::string& data, const TCPLimits& limits) {
  std::string addr = withDefaultPort(address);
  Error err;
  OwnedFd fd = dialTCP(addr, limits, err);
  if (!fd.valid()) return err;
  const std::string ends = socketEnds(fd.get());
  if (Error e = sendAll(fd.get(), data, Clock::now() + limits.write)) return writeError(addr, ends, e);
  return nullptr;
}

PrintOutcome printTCP(const std::string& address, const std::string& data, const TCPLimits& limits,
                      PrinterMemory& memory, const AllSent& allSent) {
  std::string addr = withDefaultPort(address);
  PrintOutcome out;
  OwnedFd fd = dialTCP(addr, limits, out.err);
  if (!fd.valid()) return out;
  const std::string ends = socketEnds(fd.get());

  Answers a;
  bool channel = Clock::now() >= memory.silentUntil;
  if (channel) {
    out.state = askStatus(fd.get(), limits, a);
    if (out.state == PrinterState::Unknown) {
      // No answer: a printer without a status channel. It prints as before,
      // and later jobs do not wait for it again for a while.
      memory.silentUntil = Clock::now() + limits.remember;
      channel = false;
    } else if (printerStateIsFault(out.state)) {
      out.err = makeError(printerFaultText(out.state) + " (" + addr + ")");
      return out;
    }
  }
  if (!channel) out.state = PrinterState::NoStatusChannel;

  if (Error e = sendAll(fd.get(), data, Clock::now() + limits.write)) {
    out.err = writeError(addr, ends, e);
    return out;
  }
  if (allSent) allSent();
  if (channel) {
    out = awaitConfirmation(fd.get(), addr, limits, memory, out, a);
  }
  return out;
}
