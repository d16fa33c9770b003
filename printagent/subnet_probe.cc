/*
 * Searches small IPv4 subnets for receipt printers by connecting to one port on each host, sending
 * a single status request and judging the bytes that come back. probeSubnets runs many
 * non-blocking attempts through one poll loop; advance moves one of them from connecting to
 * answering, and answersAsReceiptPrinter gives the verdict when it ends. The subnets can be the
 * PC's own or ones named in a setting. Addresses are kept in host byte order and converted at the
 * socket calls, so masks and loops are plain arithmetic.
 */
#include "subnet_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file_io.h"
#include "log.h"
#include "printer_status.h"
#include "status_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. 24 gives
// 0xffffff00.
uint32_t maskOf(int prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

std::string ipText(uint32_t host) {
  in_addr a{htonl(host)};
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// One host being tried.
struct Attempt {
  uint32_t host = 0;
  OwnedFd fd;
  bool connected = false;
  // Set three times at most: for the connection, for the first byte, and for the quiet window
  // after it.
  Clock::time_point deadline;  // for the stage it is in
  bool answered = false;       // a first byte came: the quiet window runs
  std::string bytes;
};

constexpr size_t kMaxAnswer = 64;  // more than any status answer; a talker is no printer

OwnedFd startConnect(uint32_t host, int port) {
  OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(host);
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // EINPROGRESS is the normal result on a non-blocking socket. A connection made at once takes the
  // same path, since poll then reports the socket writable.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return OwnedFd();
  return fd;
}

// Moves an attempt on after poll said something about its socket. Returns
// false when it is over.
bool advance(Attempt& a, short revents, const ProbeLimits& limits, Clock::time_point now) {
  if (!a.connected) {
    int err = 0;
    socklen_t len = sizeof err;
    // A connecting socket wakes poll on success and on failure alike; SO_ERROR tells which it was.
    if (::getsockopt(a.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    a.connected = true;
    const std::string ask = statusRequest(1);  // the only bytes the search sends
    // A partial send ends the attempt, so no host is judged on half a request.
    if (::send(a.fd.get(), ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return false;
    a.deadline = now + limits.answer;
    return true;
  }
  // Hang-up and error lead to recv too: it still returns bytes that came before the close, and
  // otherwise ends the attempt.
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[kMaxAnswer];
    ssize_t n = ::recv(a.fd.get(), buf, sizeof buf, 0);
    if (n <= 0) return false;  // closed or reset: judged on what came
    a.bytes.append(buf, static_cast<size_t>(n));
    if (a.bytes.size() > kMaxAnswer) return false;
    // The first bytes alone start the quiet window. Later ones do not extend it, so a host that
    // keeps talking cannot hold its place.
    if (!a.answered) {
      a.answered = true;
      a.deadline = now + limits.quiet;
    }
  }
  return true;
}

}  // namespace

std::string subnetText(const Subnet& subnet) { return ipText(subnet.network) + "/" + std::to_string(subnet.prefix); }

std::vector<uint32_t> subnetHosts(const Subnet& subnet) {
  // A /24 has 256 addresses and loses its first and last, leaving .1 to .254 less the PC's own. A
  // /31 or /32 has no addresses to spare, so both ends stay.
  uint64_t size = uint64_t{1} << (32 - subnet.prefix);
  uint32_t first = subnet.network, last = static_cast<uint32_t>(subnet.network + size - 1);
  if (size > 2) {
    ++first;
    --last;
  }
  std::vector<uint32_t> hosts;
  for (uint64_t h = first; h <= last; ++h) {
    if (static_cast<uint32_t>(h) != subnet.own) hosts.push_back(static_cast<uint32_t>(h));
  }
  return hosts;
}

std::vector<Subnet> ownSubnets() {
  std::vector<Subnet> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    uint32_t own = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    int prefix = __builtin_popcount(mask);
    // A wide network (a /16 at home) is searched only around the PC itself.
    if (prefix < 24) prefix = 24;
    Subnet s{own & maskOf(prefix), prefix, own};
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const Subnet& o) { return o.network == s.network && o.prefix == s.prefix; });
    if (!seen) out.push_back(s);
  }
  ::freeifaddrs(list);
  return out;
}

Result<std::vector<Subnet>> parseSubnets(const std::string& setting) {
  std::vector<Subnet> out;
  size_t start = 0;
  // `start` ends one past the size, so the part after the last comma is still looked at. Empty
  // parts are skipped, and an empty setting gives an empty list without an error.
  while (start <= setting.size()) {
    size_t comma = setting.find(',', start);
    if (comma == std::string::npos) comma = setting.size();
    std::string item = trimSpace(setting.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    // The first bad item refuses the whole setting: an empty list goes back with the error, not
    // the items read before it.
    auto refuse = [&](const std::string& why) {
      return Result<std::vector<Subnet>>{{}, makeError("search_subnets: " + item + " " + why)};
    };
    size_t slash = item.find('/');
    std::string ip = item.substr(0, slash), bits = slash == std::string::npos ? "32" : item.substr(slash + 1);
    in_addr a{};
    // Length and digits are checked before stoi, which would throw on other text. The order of
    // these conditions matters.
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1 || bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos || std::stoi(bits) > 32)
      return refuse("is not an IPv4 subnet (like 192.168.1.0/24)");
    int prefix = std::stoi(bits);
    if (prefix < 24) return refuse("is wider than a /24: name the /24s to search");
    out.push_back({ntohl(a.s_addr) & maskOf(prefix), prefix, 0});
  }
  // The PC is not searched for itself.
  for (const Subnet& own : ownSubnets()) {
    for (Subnet& s : out) {
      if ((own.own & maskOf(s.prefix)) == s.network) s.own = own.own;
    }
  }
  return {out, nullptr};
}

bool inSubnets(const std::string& ip, const std::vector<Subnet>& subnets) {
  in_addr a{};
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  uint32_t host = ntohl(a.s_addr);
  return std::any_of(subnets.begin(), subnets.end(),
                     [&](const Subnet& s) { return (host & maskOf(s.prefix)) == s.network; });
}

// Plays the exchange into a fresh StatusReader as if one request had just been sent. The byte 0x12
// has the shape of a status answer and passes. An "S" (0x53), as in an SSH greeting, fits no shape
// and counts as unasked, so the host is refused; so are a second status answer, a status block cut
// short and no bytes at all. A complete status block beside the one answer is accepted.
bool answersAsReceiptPrinter(const std::string& bytes) {
  StatusReader r;
  noteSent(r, statusRequest(1));
  takeAnswers(r, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return r.eotAnswered == 1 && r.unasked == 0 && r.blockHave == 0;
}

ProbeResult probeSubnets(const std::vector<Subnet>& subnets, const ProbeLimits& limits) {
  ProbeResult result;
  Clock::time_point start = Clock::now(), end = start + limits.total;
  std::vector<uint32_t> hosts;
  for (const Subnet& s : subnets) {
    for (uint32_t h : subnetHosts(s)) {
      // Subnets may overlap or be named twice; a host is tried once.
      if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
    }
  }
  result.hosts = static_cast<int>(hosts.size());
  std::vector<uint32_t> found;
  std::vector<Attempt> open;
  size_t next = 0;
  while (next < hosts.size() || !open.empty()) {
    Clock::time_point now = Clock::now();
    // Start more while there is room and time for a whole attempt.
    while (next < hosts.size() && static_cast<int>(open.size()) < limits.atOnce &&
           now + limits.connect + limits.answer <= end) {
      Attempt a;
      a.host = hosts[next++];
      a.fd = startConnect(a.host, limits.port);
      ++result.connections;
      // A host whose connection could not even start counts as a connection but not as untried,
      // because `next` has moved past it.
      if (!a.fd.valid()) continue;
      a.deadline = now + limits.connect;
      open.push_back(std::move(a));
    }
    // Nothing is open and nothing more may start, mostly because time is short. Leaving here also
    // protects open.front() below.
    if (open.empty()) break;
    std::vector<pollfd> polls;
    Clock::time_point soonest = open.front().deadline;
    for (const Attempt& a : open) {
      polls.push_back({a.fd.get(), static_cast<short>(a.connected ? POLLIN : POLLOUT), 0});
      soonest = std::min(soonest, a.deadline);
    }
    // Rounded up, since rounding down would wake poll just before the deadline and spin. A
    // deadline already past is raised to 0, because a negative timeout would wait without end.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
    int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 0)));
    // After an interrupted poll the revents are still 0, so the round goes on and just checks
    // deadlines.
    if (ready < 0 && errno != EINTR) break;
    now = Clock::now();
    // `open` stays unchanged until the round ends, because polls[i] belongs to open[i].
    std::vector<Attempt> still;
    for (size_t i = 0; i < open.size(); ++i) {
      Attempt& a = open[i];
      bool going = true;
      if (polls[i].revents) going = advance(a, polls[i].revents, limits, now);
      // Checked after advance, which may just have set a later deadline. A printer's attempt
      // normally ends here, when its quiet window runs out.
      if (going && now >= a.deadline) going = false;
      if (going) {
        still.push_back(std::move(a));
        continue;
      }
      if (answersAsReceiptPrinter(a.bytes)) found.push_back(a.host);
    }
    open = std::move(still);
  }
  result.untried = static_cast<int>(hosts.size() - next);
  // Sorting the numbers puts .9 before .10, which sorting the texts would not.
  std::sort(found.begin(), found.end());
  for (uint32_t h : found) result.found.push_back(ipText(h) + ":" + std::to_string(limits.port));
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

bool inNamedNetworkNamespace() {
  struct stat self {};
  if (::stat("/proc/thread-self/ns/net", &self) != 0) return false;
  DIR* dir = ::opendir("/run/netns");
  if (!dir) return false;
  bool named = false;
  while (dirent* e = ::readdir(dir)) {
    struct stat ns {};
    std::string path = std::string("/run/netns/") + e->d_name;
    // A namespace is identified by inode and device together, so an entry under /run/netns that
    // refers to this thread's network namespace has the same pair.
    if (e->d_name[0] != '.' && ::stat(path.c_str(), &ns) == 0 && ns.st_ino == self.st_ino && ns.st_dev == self.st_dev)
      named = true;
  }
  ::closedir(dir);
  return named;
}
