#pragma once
// Test support for the agent's own tests: a programmable server on
// 127.0.0.1 speaking real HTTP, a TCP listener that plays a network printer,
// and the shared test support (private folders, whole files, waits).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "file_io.h"
#include "files.h"
#include "loopback_port.h"
#include "wait.h"

/// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string target;  // path below /api/v1/ with the query
  std::string body;
  std::string contentType;
  std::string authorization;
  int remotePort = 0;
};

/// A loopback HTTP server; `handle` answers every request below /api/v1/ and
/// may be replaced between requests.
struct LoopbackServer {
  using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

  explicit LoopbackServer(Handler h = nullptr) : handle_(std::move(h)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen;
      seen.method = req.method;
      seen.target = req.target.rfind("/api/v1/", 0) == 0 ? req.target.substr(8) : req.target;
      seen.body = req.body;
      seen.contentType = req.get_header_value("Content-Type");
      seen.authorization = req.get_header_value("Authorization");
      seen.remotePort = req.remote_port;
      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(seen);
        h = handle_;
      }
      cv_.notify_all();
      if (h) h(seen, res);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.set_keep_alive_max_count(1000);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!waitUntil([this] { return server_.is_running(); })) ADD_FAILURE() << "loopback server did not start";
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }

  void setHandler(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handle_ = std::move(h);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  /// Waits (generously) until `pred` holds for the requests seen so far.
  bool waitFor(const std::function<bool(const std::vector<SeenRequest>&)>& pred,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(seen_); });
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenRequest> seen_;
  Handler handle_;
};

/// Sets a JSON body on a response.
inline void replyJSON(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

/// A socket bound to 127.0.0.1 on a free port, listening. `accepting` false
/// leaves connections in the backlog unread (a printer that never reads).
struct TcpPrinter {
  LoopbackPort listener;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> jobs;  // bytes of each finished connection
  std::atomic<bool> stopping{false};

  explicit TcpPrinter(bool accepting = true) {
    listener = bindLoopbackPort(true);
    port = listener.port;
    if (accepting) thread = std::thread([this] { serve(); });
  }
  ~TcpPrinter() {
    stopping = true;
    ::shutdown(listener.fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  /// Waits for the n-th finished connection's bytes.
  bool waitJobs(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return jobs.size() >= n; });
  }

 private:
  void serve() {
    while (!stopping) {
      pollfd p{listener.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      OwnedFd c(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!c.valid()) continue;
      std::string data;
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(c.get(), buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
      }
      c.close();
      {
        std::lock_guard<std::mutex> lock(mu);
        jobs.push_back(data);
      }
      cv.notify_all();
    }
  }
};

/// A port on 127.0.0.1 that nothing listens on (bound, then closed).
inline int closedPort() { return bindLoopbackPort(false).port; }
