#pragma once
// A network printer for tests: a TCP listener on a free port of 127.0.0.1 (or ::1)
// that keeps the bytes of each connection. (A port that refuses is a held
// bindLoopbackPort(false).)

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"

/// A socket bound to 127.0.0.1 on a free port, listening. `accepting` false
/// leaves connections in the backlog unread (a printer that never reads).
struct TcpPrinter {
  LoopbackPort listener;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  explicit TcpPrinter(bool accepting = true, bool ipv6 = false) {
    listener = ipv6 ? bindLoopbackPort6(true) : bindLoopbackPort(true);
    port = listener.port;
    if (accepting) thread = std::thread([this] { serve(); });
  }
  ~TcpPrinter() {
    stopping = true;
    ::shutdown(listener.fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
  }
  std::string address() const { return listener.address(); }

  /// The bytes of each finished connection so far.
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mu);
    return jobs;
  }

  /// Waits for the n-th finished connection's bytes.
  bool waitJobs(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return jobs.size() >= n; });
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> jobs;  // the serving thread appends, under mu

  void serve() {
    while (!stopping) {
      pollfd p{listener.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string data;
      char buf[65536];
      // Read until the sender closes; a test that ends first ends the read.
      while (!stopping) {
        pollfd r{c, POLLIN, 0};
        if (::poll(&r, 1, 100) == 0) continue;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
      }
      ::close(c);
      {
        std::lock_guard<std::mutex> lock(mu);
        jobs.push_back(data);
      }
      cv.notify_all();
    }
  }
};
