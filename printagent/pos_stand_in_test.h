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
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

/// A private folder, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "agentcmd-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

/// A script on PATH that stands in for a system command: it appends its
/// arguments (one line per run, space separated) to `log`, and when they match
/// the shell pattern `failOn`, fails (status 5, printing "boom") while the
/// count in the file `failures` is above 0.
inline void writeStandInCommand(const std::string& dir, const std::string& name, const std::string& log,
                                const std::string& failures, const std::string& failOn = "*") {
  std::string path = dir + "/" + name;
  writeFile(path, "#!/bin/sh\n"
                  "echo \"$*\" >> '" + log + "'\n"
                  "case \"$*\" in " + failOn + ") ;; *) exit 0 ;; esac\n"
                  "n=$(cat '" + failures + "' 2>/dev/null || echo 0)\n"
                  "if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > '" + failures + "'; echo '  boom  '; exit 5; fi\n");
  chmod(path.c_str(), 0755);
}

/// The lines of a file (without their line feeds).
inline std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The platform as the agent's messages name it ("Linux", "macOS").
inline std::string platformName() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) == "Darwin" ? "macOS" : u.sysname;
}

struct AgentRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

/// Runs `program` with `args`, the current environment plus `env` (a value of
/// "" unsets), `input` on standard input and, when given, working directory
/// `cwd`; collects both outputs.
inline AgentRun runProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                           const std::string& cwd = "") {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);
  // Small inputs fit the pipe buffer, so writing first cannot block.
  if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
  }
  close(inPipe[1]);
  AgentRun run;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
