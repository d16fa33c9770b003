#pragma once
// The print API's answers for the agent's actions (log in, register a station,
// list and add printers, send a test page), scripted on the loopback server:
// just enough behaviour for the actions, with switches for the ways a server
// refuses them. The script is changed through change(), under the lock the
// server's thread answers under.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"

struct ScriptedPos {
  /// What the server answers.
  struct Script {
    std::string password = "secret";
    std::string token = "tok-1";
    std::string store = "Corner & Co";
    int64_t nextStation = 41;
    nlohmann::json printers = nlohmann::json::array();  // data of GET print/printers
    std::set<int64_t> failingTestPages;                 // printer ids whose test page is refused
    bool refuseStations = false;
    bool stationWithoutId = false;  // registration succeeds but names no station
  };

  ScriptedPos() {
    server_.setHandler([this](const SeenRequest& r, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      answer(script_, r, res);
    });
  }

  /// A copy of the script as it is now.
  Script script() {
    std::lock_guard<std::mutex> lock(mu_);
    return script_;
  }

  /// Changes the script; requests in flight see it whole, before or after.
  void change(const std::function<void(Script&)>& edit) {
    std::lock_guard<std::mutex> lock(mu_);
    edit(script_);
  }

  std::string url() const { return server_.url(); }

  /// The requests seen, optionally only those whose path starts with `prefix`.
  std::vector<SeenRequest> requests(const std::string& prefix = "") {
    std::vector<SeenRequest> out;
    for (const auto& r : server_.seen()) {
      if (r.target.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

 private:
  static void answer(Script& s, const SeenRequest& r, httplib::Response& res) {
    std::string path = r.target.substr(0, r.target.find('?'));
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (r.method == "POST" && path == "auth/login") {
      if (body.is_discarded() || body.value("password", "") != s.password) {
        return reply(res, {{"status", false}, {"message", "invalid credentials"}});
      }
      return reply(res, {{"status", true}, {"data", {{"token", s.token}, {"store", {{"store_name", s.store}}}}}});
    }
    if (r.method == "POST" && path == "print/stations") {
      if (s.refuseStations) return reply(res, {{"status", false}, {"message", "station limit reached"}});
      if (s.stationWithoutId) return reply(res, {{"status", true}, {"data", nlohmann::json::object()}});
      return reply(res, {{"status", true}, {"data", {{"id", s.nextStation++}}}});
    }
    if (r.method == "GET" && path == "print/printers") {
      if (r.authorization != "Bearer " + s.token) {
        return reply(res, {{"status", false}, {"message", "bad token"}}, 401);
      }
      return reply(res, {{"status", true}, {"data", s.printers}});
    }
    if (r.method == "POST" && path == "print/printers") {
      // Answer with what a server stores, which may differ from the request.
      body["id"] = 7;
      body["name"] = "Saved " + body["name"].get<std::string>();
      return reply(res, {{"status", true}, {"data", body}});
    }
    if (r.method == "POST" && path == "print/jobs") {
      if (s.failingTestPages.count(body.value("printer_id", int64_t{0}))) {
        return reply(res, {{"status", false}, {"message", "printer offline"}});
      }
      return reply(res, {{"status", true}, {"data", {{"job_id", 100}}}});
    }
    res.status = 404;
  }

  static void reply(httplib::Response& res, const nlohmann::json& body, int status = 200) {
    replyJSON(res, body.dump(), status);
  }

  std::mutex mu_;
  Script script_;
  LoopbackServer server_;  // declared last: stopped before the script goes
};
