#pragma once
// The scripted server of the agent's tests: real HTTP on a free port of
// 127.0.0.1, every request recorded, every answer given by the test's handler
// (any status and body, a malformed or slow one too). Scripts of a whole API
// build on it (scripted_pos.h).

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "wait.h"

/// Binds `server`'s socket without SO_REUSEPORT (the library sets it by
/// default), so that no other server, of another test run say, can share the
/// port and take some of this test's connections.
inline void keepPortToItself(httplib::Server& server) {
  server.set_socket_options([](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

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
    keepPortToItself(server_);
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
