#pragma once
// Test support for the agent's actions: a point-of-sale stand-in on loopback
// that records every request, a private temporary folder, and a runner for the
// real agent binary with its own environment and standard input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "files.h"
#include "stand_in_commands.h"
#include "wait.h"

struct RecordedRequest {
  std::string method;
  std::string path;  // below /api/v1/, query included
  std::string body;
  std::string authorization;
};

/// The print API of the server with just enough behaviour for the agent's
/// actions. Settings may be changed between requests.
struct PosStandIn {
  std::string password = "secret";
  std::string token = "tok-1";
  std::string store = "Corner & Co";
  int64_t nextStation = 41;
  nlohmann::json printers = nlohmann::json::array();  // data of GET print/printers
  std::set<int64_t> failingTestPages;                 // printer ids whose test page is refused
  bool refuseStations = false;
  bool stationWithoutId = false;  // registration succeeds but names no station

  PosStandIn() {
    server_.Post("/api/v1/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      std::lock_guard<std::mutex> lock(mu_);
      if (body.is_discarded() || body.value("password", "") != password) {
        reply(res, {{"status", false}, {"message", "invalid credentials"}});
        return;
      }
      reply(res, {{"status", true}, {"data", {{"token", token}, {"store", {{"store_name", store}}}}}});
    });
    server_.Post("/api/v1/print/stations", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard<std::mutex> lock(mu_);
      if (refuseStations) {
        reply(res, {{"status", false}, {"message", "station limit reached"}});
        return;
      }
      if (stationWithoutId) {
        reply(res, {{"status", true}, {"data", nlohmann::json::object()}});
        return;
      }
      reply(res, {{"status", true}, {"data", {{"id", nextStation++}}}});
    });
    server_.Get("/api/v1/print/printers", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard<std::mutex> lock(mu_);
      if (req.get_header_value("Authorization") != "Bearer " + token) {
        res.status = 401;
        reply(res, {{"status", false}, {"message", "bad token"}});
        return;
      }
      reply(res, {{"status", true}, {"data", printers}});
    });
    server_.Post("/api/v1/print/printers", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Answer with what a server stores, which may differ from the request.
      auto body = nlohmann::json::parse(req.body);
      body["id"] = 7;
      body["name"] = "Saved " + body["name"].get<std::string>();
      reply(res, {{"status", true}, {"data", body}});
    });
    server_.Post("/api/v1/print/jobs", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      auto body = nlohmann::json::parse(req.body);
      std::lock_guard<std::mutex> lock(mu_);
      if (failingTestPages.count(body.value("printer_id", int64_t{0}))) {
        reply(res, {{"status", false}, {"message", "printer offline"}});
        return;
      }
      reply(res, {{"status", true}, {"data", {{"job_id", 100}}}});
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!waitUntil([this] { return server_.is_running(); })) ADD_FAILURE() << "stand-in server did not start";
  }

  ~PosStandIn() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /// The recorded requests, optionally only those whose path starts with `prefix`.
  std::vector<RecordedRequest> requests(const std::string& prefix = "") {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

 private:
  void record(const httplib::Request& req) {
    std::string path = req.path.substr(std::string("/api/v1/").size());
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({req.method, path + query, req.body, req.get_header_value("Authorization")});
  }

  static void reply(httplib::Response& res, const nlohmann::json& body) {
    res.set_content(body.dump(), "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

/// The platform as the agent's messages name it ("Linux", "macOS").
inline std::string platformName() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) == "Darwin" ? "macOS" : u.sysname;
}

using AgentRun = ProgramRun;

/// Runs `program` with `args`, the current environment plus `env` (a value of
/// "" unsets), `input` on standard input and, when given, working directory
/// `cwd`; collects both outputs.
inline AgentRun runProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                           const std::string& cwd = "") {
  std::vector<std::string> argv{program}, changes;
  argv.insert(argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : env) changes.push_back(k + "=" + v);
  return finishProgram(*startProgram(argv, changes, input, cwd));
}
