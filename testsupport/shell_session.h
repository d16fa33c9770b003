#pragma once
// The GUI tests' session for the main window's features: the real loopback shell
// under its own Xvfb and session bus, with a private home folder, a stand-in
// web app on this test run's own loopback port, and the shell's trace of main-window
// loads ("main view: <event> <uri>") collected from its standard error.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "child.h"
#include "files.h"
#include "loopback_port.h"
#include "loopback_server.h"
#include "test_root.h"
#include "wait.h"
#include "x_session.h"

namespace shell_session {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// This test process's port for the stand-in web app: a free loopback port,
/// picked once, so that test runs on one machine never serve on the same one.
/// The shell learns it from KASSORA_TEST_APP_ORIGIN (read by the loopback build only).
inline int app_port() {
  static const int port = [] {
    int free_port = bindLoopbackPort(false).port;
    if (free_port == 0) {
      std::perror("app port");
      std::abort();
    }
    return free_port;
  }();
  return port;
}

/// "http://127.0.0.1:{app_port()}"
inline std::string app_origin() { return "http://127.0.0.1:" + std::to_string(app_port()); }

/// What the stand-in web app saw: every request's path with its query, and
/// the bodies that pages posted to "/report".
struct Seen {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<std::string> reports;

  void add_request(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(r);
  }
  void add_report(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(r);
  }
  size_t count_requests(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(requests.begin(), requests.end(), r);
  }
  size_t report_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.size();
  }
  bool has_report(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(reports.begin(), reports.end(), r) != reports.end();
  }
  std::string all_reports() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& r : reports) all += r + "\n";
    return all;
  }
};

/// The stand-in web app on 127.0.0.1 at the loopback app port. `routes` adds
/// the test's own pages; every request is recorded in `seen`, and pages may
/// post what they observed to "/report".
class AppServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  AppServer(Seen* seen, Routes routes) : seen_(seen), routes_(std::move(routes)) {}
  ~AppServer() { stop(); }

  /// Serves on the app port; waits up to two minutes for the port to be free.
  bool start() {
    release_hold();
    server_ = std::make_unique<httplib::Server>();
    keepPortToItself(*server_);
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::string target = req.path;
      if (!req.params.empty()) {
        std::string query;
        for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
        target += query;
      }
      seen_->add_request(target);
    });
    server_->Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      seen_->add_report(req.body);
      res.set_content("ok", "text/plain");
    });
    routes_(*server_);
    if (!waitUntil([&] { return server_->bind_to_port("127.0.0.1", app_port()); }, 120s)) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
  }

  /// The app is down: the port stays ours but refuses connections (bound, not
  /// listening), so nothing else on this machine can answer in our place.
  bool hold_down() {
    stop();
    hold_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(hold_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(app_port()));
    return waitUntil([&] { return bind(hold_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; },
                      120s);
  }

  void stop() {
    release_hold();
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

 private:
  void release_hold() {
    if (hold_fd_ >= 0) close(hold_fd_);
    hold_fd_ = -1;
  }

  int hold_fd_ = -1;
  Seen* seen_;
  Routes routes_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

/// A private X display, session bus and home folder, and the loopback shell in them.
class ShellSession {
 public:
  explicit ShellSession(std::vector<std::string> extra_env = {}) : extra_env_(std::move(extra_env)) {
    root_ = scratch_.path;
    home_ = root_ + "/home";
    std::filesystem::create_directories(home_);
  }

  ~ShellSession() {
    shell_.reset();
    tools_.clear();
  }

  const std::string& home() const { return home_; }

  /// The shell's process id (-1 before start).
  pid_t shell_pid() const { return shell_ ? shell_->pid() : -1; }

  /// Makes a stand-in the system's default application for `schemes` (before
  /// start): it appends each address it is given as a line to the returned file.
  std::string install_stand_in_opener(const std::vector<std::string>& schemes) {
    const std::string record = home_ + "/opened.txt";
    const std::string opener = home_ + "/opener.sh";
    std::filesystem::create_directories(home_ + "/.local/share/applications");
    std::filesystem::create_directories(home_ + "/.config");
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << record << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms(0755));
    std::string types, defaults;
    for (const auto& scheme : schemes) {
      types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=test-opener.desktop\n";
    }
    std::ofstream(home_ + "/.local/share/applications/test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << opener << " %u\nMimeType=" << types
        << "\n";
    std::ofstream(home_ + "/.config/mimeapps.list") << "[Default Applications]\n" << defaults;
    return record;
  }

  /// Starts Xvfb, a session bus and the shell; false when one of them cannot start.
  bool start() {
    x_ = startXSession(home_);
    if (!x_.error.empty()) return false;
    log_path_ = root_ + "/shell.log";
    return launch_shell(O_TRUNC);
  }

  /// Waits for the shell to end by itself: its exit status, or -1 when it was
  /// ended by a signal or still ran after `limit` (it is then stopped).
  int wait_shell_exit(std::chrono::milliseconds limit = 60s) { return shell_ ? shell_->waitExit(limit) : -1; }

  /// True while the shell runs.
  bool shell_running() { return shell_ && shell_->stillRunning(); }

  /// Kills the shell's web processes (its children named WebKitWebProcess) as
  /// a crash would (or sends them `sig`); false when none had started within a minute. Only
  /// processes that have finished starting: WebKit aborts the whole shell
  /// when a process it is still launching (a spare it warms up) dies before
  /// it has reported its PID, so the set is taken once it has stayed the same
  /// for a second.
  bool kill_web_processes(int sig = SIGKILL) {
    auto web_processes = [&] {
      std::vector<pid_t> found;
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string status = readFile(entry.path() / "status");
        if (status.rfind("Name:\tWebKitWebProces", 0) == 0 &&
            status.find("\nPPid:\t" + std::to_string(shell_pid()) + "\n") != std::string::npos)
          found.push_back(std::atoi(entry.path().filename().c_str()));
      }
      std::sort(found.begin(), found.end());
      return found;
    };
    std::vector<pid_t> victims;
    auto unchanged_since = Clock::now();
    bool stable = waitUntil([&] {
      std::vector<pid_t> now = web_processes();
      if (now != victims) {
        victims = now;
        unchanged_since = Clock::now();
      }
      return !victims.empty() && Clock::now() - unchanged_since >= 1s;
    }, 60s);
    for (pid_t pid : victims) kill(pid, sig);
    return stable;
  }

  /// Starts the shell again in the same display, bus and home, after the last
  /// one has ended; its lines are added to the same log.
  bool restart_shell() {
    shell_.reset();
    return launch_shell(O_APPEND);
  }

  /// Everything the shell wrote so far.
  std::string log() const { return readFile(log_path_); }

  /// Number of trace lines "main view: <what>" so far.
  size_t count_trace(const std::string& what) const {
    std::string text = log(), line = "main view: " + what + "\n";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  /// Waits until the trace line "main view: <what>" has appeared `times` times.
  bool wait_trace(const std::string& what, size_t times = 1, std::chrono::milliseconds limit = 60s) const {
    return waitUntil([&] { return count_trace(what) >= times; }, limit);
  }

  /// Gives the main window the keyboard focus and clicks into the lower left
  /// corner of its page (a user's click, which lets a page open a window).
  /// The page gets mouse and key events through separate queues: keys sent
  /// right after this may reach the page before the click does.
  bool focus_page() {
    // Repeatable up to the click: a try whose window went away before a step
    // named it (BadWindow) clicked nothing, and the next one looks again.
    bool pointed = waitUntil([&] {
      std::optional<std::string> window = main_window_id();
      return window && run_tool({"xdotool", "windowfocus", "--sync", *window, "mousemove", "--window", *window,
                                 "--sync", "20", "700"});
    }, 60s);
    // The click as a mouse makes it (XTEST), where the pointer now is.
    return pointed && run_tool({"xdotool", "click", "1"});
  }

  /// Sends keys (xdotool names, e.g. "ctrl+r") to the main window.
  bool press(const std::vector<std::string>& keys) {
    if (!focus_main_window()) return false;
    // Keys as a keyboard sends them (XTEST), to the window that has the
    // focus: sent to a window id instead (XSendEvent), a key whose press ends
    // or replaces the window (Ctrl+Q) leaves its release to a window that is
    // gone, and xdotool fails with BadWindow.
    std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
    for (const auto& k : keys) argv.push_back(k);
    return run_tool(argv);
  }

  /// Gives the keyboard focus to the main window and waits until it has it;
  /// each try looks the window up again (the one found may be gone by the
  /// time the focus request names it: BadWindow).
  bool focus_main_window(std::chrono::milliseconds limit = 60s) {
    return waitUntil([&] {
      std::optional<std::string> window = main_window_id();
      return window && run_tool({"xdotool", "windowfocus", "--sync", *window});
    }, limit);
  }

  /// The main window's X id: the largest visible window titled "Tillwise".
  /// GDK briefly maps small helper windows with the same title, and a key
  /// sent to one of them is lost with it.
  std::optional<std::string> main_window_id() {
    std::optional<std::string> found = tool_output({"xdotool", "search", "--onlyvisible", "--name", "^Tillwise$"});
    if (!found) return std::nullopt;
    std::istringstream ids(*found);
    std::optional<std::string> best;
    long best_area = 0;
    for (std::string id; ids >> id;) {
      std::optional<std::string> shape = tool_output({"xdotool", "getwindowgeometry", "--shell", id});
      if (!shape) continue;  // gone meanwhile
      long width = 0, height = 0;
      std::istringstream lines(*shape);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atol(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atol(line.c_str() + 7);
      }
      if (width * height > best_area) {
        best_area = width * height;
        best = id;
      }
    }
    return best;
  }

  /// Starts a window manager on the session's display, for what only a window
  /// manager does (full screen); it ends with the session.
  bool start_window_manager() { return start_tool({"evilwm", "-fn", "fixed"}, "/dev/null"); }

  /// Starts a tool that runs beside the shell with the session's display and
  /// bus, its output going to `out_path`; it ends with the session.
  bool start_tool(const std::vector<std::string>& argv, const std::string& out_path) {
    std::vector<std::string> env = base_env();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + x_.busAddress);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    tools_.emplace_back(argv, env, ChildSetup{.out = out, .err = out});
    close(out);
    return tools_.back().running();
  }

  /// Runs a tool with the session's display and bus; its standard output, or
  /// nothing when it fails.
  std::optional<std::string> tool_output(const std::vector<std::string>& argv) {
    std::vector<std::string> env = base_env();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + x_.busAddress);
    const std::string out_path = root_ + "/tool.out";
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Child tool(argv, env, {.out = out});
    close(out);
    if (tool.waitExit(30s) != 0) return std::nullopt;
    return readFile(out_path);
  }

  /// Runs a tool with the session's display and bus; true when it exits 0.
  bool run_tool(const std::vector<std::string>& argv) {
    std::vector<std::string> env = base_env();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + x_.busAddress);
    Child tool(argv, env);
    return tool.waitExit(30s) == 0;
  }

 private:
  bool launch_shell(int log_mode) {
    std::vector<std::string> env = base_env();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + x_.busAddress);
    env.push_back("KASSORA_TRACE_MAIN_LOADS=1");
    for (const auto& e : extra_env_) env.push_back(e);
    int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | log_mode | O_CLOEXEC, 0644);
    shell_ = std::make_unique<Child>(std::vector<std::string>{KASSORA_SHELL_BIN}, env, ChildSetup{.out = log, .err = log});
    close(log);
    return shell_->running();
  }

  std::vector<std::string> base_env() const {
    std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + home_,
        "XDG_CONFIG_HOME=" + home_ + "/.config",
        "XDG_DATA_HOME=" + home_ + "/.local/share",
        "XDG_CACHE_HOME=" + home_ + "/.cache",
        "XDG_RUNTIME_DIR=" + root_,
        // Temporary files (the support report's work folder) under the test's root too.
        "TMPDIR=" + testRoot(),
        "DISPLAY=" + x_.displayName,
        "LANG=C.UTF-8",
        "NO_AT_BRIDGE=1",
        "GSETTINGS_BACKEND=memory",
        // GLib's plain network monitor: the network is up, whatever routes
        // the machine running the test has, so the offline page is the
        // one for a server that does not answer.
        "GIO_USE_NETWORK_MONITOR=base",
        "KASSORA_TEST_APP_ORIGIN=" + app_origin(),
    };
    return env;
  }

  ScratchDir scratch_;
  std::vector<std::string> extra_env_;
  std::string root_, home_, log_path_;
  XSession x_;
  std::unique_ptr<Child> shell_;
  std::vector<Child> tools_;  // beside the shell: a window manager, a bus monitor
};

/// A self-signed certificate for 127.0.0.1 in a temporary folder, made by openssl.
struct TempCertificate {
  ScratchDir dir;
  std::string cert, key;

  TempCertificate() {
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Child openssl({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                   "1", "-subj", "/CN=127.0.0.1"},
                  {"PATH=/usr/bin:/bin", "TMPDIR=" + testRoot()}, {.out = quiet, .err = quiet});
    close(quiet);
    openssl.waitExit(60s);
  }
  bool ok() const { return std::filesystem::exists(cert) && std::filesystem::exists(key); }
};

}  // namespace shell_session
