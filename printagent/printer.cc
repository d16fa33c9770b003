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
#include <cstdio>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "file_io.h"
#include "log.h"
#include "printer_address.h"
#include "printer_cups.h"
#include "status_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "timed out";

// "5 s", "0.3 s".
std::string secondsText(std::chrono::milliseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

// Rounded up: poll must not wake before the deadline, or a caller that
// checks the clock afterwards finds it not yet passed.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Connects to one resolved address before `deadline`; returns the socket, or
// none with `err` set to what went wrong ("connection refused", ...).
OwnedFd connectOne(const addrinfo* ai, Clock::time_point deadline, std::chrono::milliseconds limit, Error& err) {
  OwnedFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    err = makeError("socket: " + errnoString(errno));
    return fd;
  }
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      err = makeError(errnoString(errno));
      return OwnedFd();
    }
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      int n = ::poll(&p, 1, msLeft(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        err = makeError("no answer within " + secondsText(limit));
        return OwnedFd();
      }
      break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      err = makeError(errnoString(soErr));
      return OwnedFd();
    }
  }
  return fd;
}

// Opens a non-blocking connection to `addr` (host:port) within the connect
// limit; returns the socket, or none with `err` set.
OwnedFd dialTCP(const std::string& addr, const TCPLimits& limits, Error& err) {
  auto connectError = [&](Error cause) { return wrapError("connect " + addr + ": ", cause); };
  Clock::time_point connectDeadline = Clock::now() + limits.connect;
  Result<PrinterAddress> parsed = parsePrinterAddress(addr);
  if (!parsed.ok()) {
    err = connectError(parsed.err);
    return OwnedFd();
  }
  const std::string& host = parsed.value.host;
  const std::string& port = parsed.value.port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  if (gai != 0) {
    std::string why = gai == EAI_NONAME ? "no such host" : gai_strerror(gai);
    err = connectError(makeError("cannot look up " + host + ": " + why));
    return OwnedFd();
  }
  OwnedFd fd;
  Error dialErr;
  for (const addrinfo* ai = list.get(); ai && !fd.valid(); ai = ai->ai_next) {
    if (Clock::now() >= connectDeadline && dialErr) break;
    fd = connectOne(ai, connectDeadline, limits.connect, dialErr);
  }
  if (!fd.valid()) {
    err = connectError(dialErr ? dialErr : makeError("no address for " + host));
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
    if (Clock::now() >= deadline) return makeError(kTimedOut);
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
    if (ready <= 0) return makeError(kTimedOut);
  }
  return nullptr;
}

// A write that ran out of time says how long the printer had.
Error writeError(const std::string& addr, const TCPLimits& limits, Error cause) {
  if (errorText(cause) == kTimedOut) {
    return makeError("write " + addr + ": the printer did not take the job within " + secondsText(limits.write));
  }
  return wrapError("write " + addr + ": ", cause);
}

// The address as the messages name it: with its port, an IPv6 one in
// brackets; one that does not parse as given (dialTCP says why).
std::string withDefaultPort(const std::string& address) {
  Result<PrinterAddress> parsed = parsePrinterAddress(address);
  return parsed.ok() ? printerAddressText(parsed.value) : address;
}

// One connection to a network printer and what it has answered on it.
struct Connection {
  OwnedFd fd;
  StatusReader reader;
  bool ended = false;
  std::string endedWhy;  // how it ended: closed by the printer, or the error
};

// Reads what the printer sends until `done` says enough, `deadline` passes,
// the connection ends or the printer has sent too much it was not asked for.
void readAnswers(Connection& c, Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done() && !c.ended && !tooNoisy(c.reader)) {
    pollfd p{c.fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    uint8_t buf[512];
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      c.ended = true;
      c.endedWhy = n == 0 ? "the printer closed the connection" : "the connection broke: " + errnoString(errno);
      return;
    }
    takeAnswers(c.reader, buf, static_cast<size_t>(n));
  }
}

// The status requests this printer is asked: DLE EOT 1, 2 and 4, or those of
// them it answers.
std::string statusRequests(uint8_t mask) {
  std::string out;
  for (uint8_t n : {1, 2, 4}) {
    if (mask & (1u << n)) out += statusRequest(n);
  }
  return out;
}

// Sends the status requests; with `wait`, reads until all are answered or
// the status wait has passed. A printer that answered some of them in that
// time answers only those: the rest are no longer awaited, and `memory`
// keeps the set for a while.
void askStatus(Connection& c, const TCPLimits& limits, PrinterMemory& memory, bool wait) {
  std::string requests = statusRequests(c.reader.answersMask);
  noteSent(c.reader, requests);
  if (sendAll(c.fd.get(), requests, Clock::now() + limits.status)) return;
  if (!wait) return;
  uint64_t before = c.reader.eotAnswered;
  readAnswers(c, Clock::now() + limits.status, [&] { return c.reader.awaited.empty(); });
  uint64_t got = c.reader.eotAnswered - before;
  if (got == 0 || c.reader.awaited.empty()) return;
  uint8_t mask = 0;
  for (uint8_t n : {1, 2, 4}) {
    if ((c.reader.answersMask & (1u << n)) && got > 0) {
      mask |= static_cast<uint8_t>(1u << n);
      --got;
    }
  }
  c.reader.answersMask = mask;
  memory.answersMask = mask;
  memory.partialUntil = Clock::now() + limits.remember;
  dropAwaited(c.reader);
}

// An offline reading is mostly a consequence (paper end, an open cover, an
// error take a printer offline): DLE EOT 2 and 4, answered while offline,
// say the cause, and the reader keeps the more telling fault.
void explainOffline(Connection& c, const TCPLimits& limits) {
  StatusReader& r = c.reader;
  if (r.fault != PrinterState::Offline) return;
  std::string ask;
  for (uint8_t n : {2, 4}) {
    if (r.answersMask & (1u << n)) ask += statusRequest(n);
  }
  if (ask.empty()) return;
  noteSent(r, ask);
  if (sendAll(c.fd.get(), ask, Clock::now() + limits.status)) return;
  readAnswers(c, Clock::now() + limits.status,
              [&] { return r.awaited.empty() || r.fault != PrinterState::Offline; });
}

PrintOutcome failWhilePrinting(PrintOutcome out, PrinterState s, const std::string& addr) {
  out.state = s;
  out.err = makeError(printerFaultText(s) + " while printing (" + addr + ")");
  out.confirmed = false;
  return out;
}

// The printer did not settle the job on its connection (it ended, or the
// printer fell silent or talked nonsense): ask its status on a new one. A
// fault fails the job; a printer that answers well has it printed, not
// confirmed; one that does not answer fails it, since the receipt may not be
// on paper.
PrintOutcome askAgain(Connection& c, const std::string& addr, const TCPLimits& limits, PrinterMemory& memory,
                      PrintOutcome out, const std::string& why) {
  c.fd.close();
  out.unconfirmed = why;
  Error dialErr;
  Connection again{dialTCP(addr, limits, dialErr), {}, false, {}};
  if (again.fd.valid()) {
    again.reader.answersMask = c.reader.answersMask;
    askStatus(again, limits, memory, true);
  }
  PrinterState s = again.reader.fault != PrinterState::Unknown ? again.reader.fault : again.reader.state;
  if (printerStateIsFault(s)) return failWhilePrinting(out, s, addr);
  if (s == PrinterState::Unknown) {
    out.state = PrinterState::Unknown;
    out.unconfirmed += dialErr ? "; asked again: " + errorText(dialErr) : "; asked again: no answer";
    out.err = makeError("printer stopped answering while printing (" + addr + ")");
    return out;
  }
  out.state = s;
  out.unconfirmed += "; asked again, the printer is " + printerStateName(s);
  return out;
}

// After the job's bytes: a DLE EOT 1 fence and GS r 1, then the printer's
// answers until its GS r answer, a fault, or the wait's end, asking the
// status on a steady schedule meanwhile.
PrintOutcome awaitConfirmation(Connection& c, const std::string& addr, const TCPLimits& limits,
                               PrinterMemory& memory, PrintOutcome out) {
  StatusReader& r = c.reader;
  noteConfirmRequest(r);
  if (Error e = sendAll(c.fd.get(), statusRequest(1) + kConfirmRequest, Clock::now() + limits.write)) {
    return askAgain(c, addr, limits, memory, out, "the confirmation request could not be sent: " + errorText(e));
  }
  const Clock::time_point lastByte = Clock::now();
  const uint64_t readingsBefore = r.readings;
  const auto wait = memory.confirms ? limits.confirm : limits.settle;
  const Clock::time_point deadline = lastByte + wait;
  // The schedule is kept across answers: an answer that ends a read early
  // must not push the next request back.
  Clock::time_point nextAsk = lastByte + limits.statusEvery;
  uint64_t seen = r.readings;
  // Once the fence is answered the printer has read the whole job, and it
  // answers each status request at once: a printer silent for four periods
  // after that has stopped (hung, its port still open).
  const auto silence = 4 * limits.statusEvery;
  Clock::time_point lastReading = lastByte;
  for (;;) {
    readAnswers(c, std::min(deadline, nextAsk), [&] { return r.confirmAnswer || r.readings > seen; });
    explainOffline(c, limits);
    if (r.fault != PrinterState::Unknown) return failWhilePrinting(out, r.fault, addr);
    if (r.readings > seen) {
      seen = r.readings;
      out.state = r.state;
      lastReading = Clock::now();
    }
    if (r.confirmAnswer) {
      PrinterState paper = decodeConfirmAnswer(*r.confirmAnswer);
      if (printerStateIsFault(paper)) return failWhilePrinting(out, paper, addr);
      memory.confirms = true;
      out.confirmed = true;
      out.unconfirmed.clear();
      if (paper == PrinterState::PaperNearEnd || out.state != PrinterState::PaperNearEnd) out.state = paper;
      return out;
    }
    if (c.ended) return askAgain(c, addr, limits, memory, out, c.endedWhy + " before the printer confirmed the job");
    if (tooNoisy(r)) {
      return askAgain(c, addr, limits, memory, out,
                      "the printer sent more than " + std::to_string(kMaxUnasked) + " bytes it was not asked for");
    }
    if (fenceAnswered(r) && Clock::now() - lastReading > silence) {
      return askAgain(c, addr, limits, memory, out, "the printer stopped answering after the job");
    }
    if (Clock::now() >= deadline) break;
    if (Clock::now() >= nextAsk) {
      dropAwaited(r);  // a request unanswered for a whole period is not coming
      askStatus(c, limits, memory, false);
      nextAsk = Clock::now() + limits.statusEvery;
    }
  }
  if (r.readings == readingsBefore) {
    return askAgain(c, addr, limits, memory, out, "the printer stopped answering after the job");
  }
  memory.confirms = false;
  out.unconfirmed = "no answer to GS r; the printer reported no fault for " + secondsText(wait) + " after the last byte";
  return out;
}

}  // namespace

void releaseHeldJob(PrinterMemory& memory) {
  if (memory.heldCupsJob) cancelCupsJob(memory.heldCupsQueue, memory.heldCupsJob);
  memory.heldCupsJob = 0;
  memory.heldCupsQueue.clear();
  memory.heldCupsFor = 0;
}

PrintOutcome sendRaw(const std::string& data, const Printer& printer, PrinterMemory* memory, const AllSent& allSent,
                     bool mayWait) {
  if (printer.type == "lan") {
    PrinterMemory once;
    return printTCP(printer.address, data, {}, memory ? *memory : once, allSent);
  }
  PrintOutcome out;
  if (printer.type == "usb" || printer.type == "windows" || printer.type == "bluetooth") {
    CupsFollowLimits limits;
    limits.mayWait = mayWait && memory;
    QueuedPrint p;
    if (memory && memory->heldCupsJob && memory->heldCupsQueue == printer.address) {
      // The held receipt is still in the queue: follow it again.
      out.sent = true;
      CupsJobEnd end = followCupsJob(printer.address, memory->heldCupsJob, limits);
      p = {end.err, memory->heldCupsJob, end.waiting};
    } else {
      if (memory) releaseHeldJob(*memory);  // another queue's now: the lane moved on
      p = sendToSystemPrinter(printer.address, data, limits, [&] {
        out.sent = true;
        if (allSent) allSent();
      });
    }
    out.err = p.err;
    out.confirmed = !out.err;  // CUPS said the job completed
    out.waitsInQueue = p.waiting != PrinterState::Unknown;
    if (out.waitsInQueue) out.state = p.waiting;
    if (memory) {
      memory->heldCupsJob = out.waitsInQueue ? p.job : 0;
      memory->heldCupsQueue = out.waitsInQueue ? printer.address : "";
    }
    return out;
  }
  out.err = makeError("printer type " + quote(printer.type) + " is not handled by this agent");
  return out;
}

Error sendTCP(const std::string& address, const std::string& data, const TCPLimits& limits) {
  std::string addr = withDefaultPort(address);
  Error err;
  OwnedFd fd = dialTCP(addr, limits, err);
  if (!fd.valid()) return err;
  if (Error e = sendAll(fd.get(), data, Clock::now() + limits.write)) return writeError(addr, limits, e);
  return nullptr;
}

PrintOutcome printTCP(const std::string& address, const std::string& data, const TCPLimits& limits,
                      PrinterMemory& memory, const AllSent& allSent) {
  std::string addr = withDefaultPort(address);
  PrintOutcome out;
  Connection c{dialTCP(addr, limits, out.err), {}, false, {}};
  if (!c.fd.valid()) return out;
  StatusReader& r = c.reader;
  if (Clock::now() >= memory.partialUntil) memory.answersMask = 0x1e;
  r.answersMask = memory.answersMask;

  // A printer that answered nothing last time is asked all the same, but the
  // job does not wait for it: a late answer still counts.
  askStatus(c, limits, memory, !memory.silent || memory.answers);
  if (r.answered == 0 && memory.answers) {
    // It answered before: give it a printer's wake-up time, then take the
    // silence as a fault. Nothing is sent to a printer that may be hung.
    readAnswers(c, Clock::now() + limits.late, [&] { return r.answered > 0; });
    if (r.answered == 0) {
      out.state = PrinterState::Unknown;
      out.err = makeError("printer stopped answering (" + addr + ")");
      return out;
    }
  }
  memory.silent = r.answered == 0;
  memory.answers = memory.answers || r.answered > 0;
  out.state = r.fault != PrinterState::Unknown ? r.fault : r.state;
  if (r.answered == 0) out.state = PrinterState::NoStatusChannel;
  if (printerStateIsFault(out.state)) {
    out.err = makeError(printerFaultText(out.state) + " (" + addr + ")");
    return out;
  }

  noteSent(r, data);
  if (Error e = sendAll(c.fd.get(), data, Clock::now() + limits.write)) {
    out.err = writeError(addr, limits, e);
    return out;
  }
  out.sent = true;
  if (allSent) allSent();

  if (r.answered == 0) {
    // Answers may still be on their way from a printer slow to wake.
    readAnswers(c, Clock::now() + limits.late, [&] { return r.answered > 0; });
    if (r.answered == 0) {
      out.state = PrinterState::NoStatusChannel;
      out.unconfirmed = "the printer answers no status request";
      return out;
    }
    memory.silent = false;
    memory.answers = true;
    explainOffline(c, limits);
    if (r.fault != PrinterState::Unknown) return failWhilePrinting(out, r.fault, addr);
    out.state = r.state;
  }
  return awaitConfirmation(c, addr, limits, memory, out);
}
