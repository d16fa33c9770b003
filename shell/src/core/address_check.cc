#include "address_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "printer_command_rules.h"

namespace {

// Long enough for a printer waking on a busy shop network, short enough that
// the saved message does not keep the user waiting.
constexpr auto kConnectLimit = std::chrono::seconds(3);

bool connects(const addrinfo* ai, int limit_ms) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return false;
  bool open = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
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
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  bool open = false;
  for (addrinfo* ai = found; ai && !open; ai = ai->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    open = connects(ai, static_cast<int>(left.count()));
  }
  ::freeaddrinfo(found);
  return open;
}

std::string printer_endpoint(const std::string& target) {
  std::string t = trim_space(target);
  if (t.empty() || t.find(':') != std::string::npos) return t;
  return t + ":" + std::to_string(kRawPrintPort);
}

TextPair unreachable_warning(const std::string& endpoint) {
  return {endpoint + " par koi printer jawab nahi de raha. Save ho gaya; address check karein aur printer on karein.",
          "No printer answered at " + endpoint + ". Saved anyway; check the address and that the printer is on."};
}

std::string address_check_json(const std::string& endpoint, bool reachable) {
  TextPair warning = reachable ? TextPair{} : unreachable_warning(endpoint);
  nlohmann::ordered_json answer = {
      {"address", endpoint}, {"reachable", reachable}, {"hindi", warning.hindi}, {"english", warning.english}};
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
