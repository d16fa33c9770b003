#include "address_check.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "printer_command_rules.h"
#include "report_texts.h"

namespace {

// Long enough for a printer waking on a busy shop network, short enough that
// the saved message does not keep the user waiting.
constexpr auto kConnectLimit = std::chrono::seconds(3);

bool connects(const addrinfo* ai, int limit_ms) {
  int fd = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, /*nonblocking=*/true);
  if (fd < 0) return false;
  bool open = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // poll() also reports a refused connection as ready, so SO_ERROR decides: 0 means connected. A
    // timeout makes poll() return 0 and counts as no answer.
    open = ::poll(&p, 1, limit_ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);  // a printer takes one job per connection: hang up, sending nothing
  return open;
}

}  // namespace

bool printer_answers(const std::string& endpoint) {
  size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = endpoint.substr(0, colon), port = endpoint.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numbers only: a check never waits on a name lookup.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  // getaddrinfo() takes an IPv6 address without its brackets: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  bool open = false;
  // The addresses share one deadline: if the first uses 2 of the 3 seconds, the next gets at most
  // 1.
  for (addrinfo* ai = found; ai && !open; ai = ai->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    open = connects(ai, static_cast<int>(left.count()));
  }
  ::freeaddrinfo(found);
  return open;
}

namespace {

bool is_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // At most five digits get this far, so the value cannot exceed 99999 and std::stoi cannot
  // overflow.
  int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

bool is_ipv4(const std::string& host) {
  in_addr ignored{};
  return ::inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

bool is_bracketed_ipv6(const std::string& host) {
  in6_addr ignored{};
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &ignored) == 1;
}

}  // namespace

std::string printer_endpoint(const std::string& target) {
  std::string t = trim_space(target);
  // An IPv6 address as a whole, as the agent reads it: its port needs brackets.
  if (is_bracketed_ipv6("[" + t + "]")) return "[" + t + "]:" + std::to_string(kRawPrintPort);
  std::string host = t, port = std::to_string(kRawPrintPort);
  size_t colon = t.rfind(':');
  bool bracketed = !t.empty() && t.front() == '[';
  if (colon != std::string::npos && (!bracketed || t[colon - 1] == ']')) {
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  if (!is_port(port) || !(is_ipv4(host) || is_bracketed_ipv6(host))) return "";
  return host + ":" + std::to_string(std::stoi(port));
}

TextPair unreachable_warning(const std::string& endpoint) {
  return {endpoint + " par koi printer jawab nahi de raha. Address check karein aur printer on karein. Phir bhi save karein?",
          "No printer answered at " + endpoint + ". Check the address and that the printer is on. Save it anyway?"};
}

nlohmann::ordered_json address_check_json(const std::string& endpoint, bool reachable) {
  TextPair warning = reachable ? TextPair{} : unreachable_warning(endpoint);
  nlohmann::ordered_json answer = {
      {"address", endpoint}, {"reachable", reachable}, {"hindi", warning.hindi}, {"english", warning.english}};
  return answer;
}
