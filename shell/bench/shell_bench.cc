// Launch-to-loaded time and memory (PSS of the program and all its web
// processes) of the loopback shell against a bare WebKitGTK window loading the
// same page from a loopback server, on a private Xvfb and session bus.
//
//   kassora_shell_bench [RUNS]      (default 9 pairs of launches)
//
// Each run launches both programs back to back, in alternating order, so that
// a busy moment of a shared machine weighs on both; the verdict is the median
// of the per-run ratios.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char kPage[] = R"(<!doctype html><html><head><title>Stand-in app</title>
<style>body{font-family:system-ui,sans-serif;background:#F8FAFC;color:#0B1B3F}</style></head>
<body><h1>Stand-in web app</h1><p>Invoices, items and customers would be here.</p>
<script>window.addEventListener('load', function () { fetch('/loaded'); });</script>
</body></html>)";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Spawns `argv` in a process group of its own, its output going to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 250 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts a helper that prints one line (display number, bus address) on the given pipe.
pid_t spawn_with_line(std::vector<std::string> argv, const std::string& flag, std::string* line) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  for (auto& a : argv)
    if (a == "@FD@") a = std::to_string(fds[1]);
    else if (a == flag + "@FD@") a = flag + std::to_string(fds[1]);
  pid_t pid = spawn(argv, {"PATH=/usr/bin:/bin", "HOME=/tmp"});
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') *line += c;
  close(fds[0]);
  return pid;
}

// PSS in KiB of `root` and every process below it.
long tree_pss_kib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      size_t close_paren = stat.rfind(')');
      char state;
      int ppid;
      if (close_paren != std::string::npos && std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2)
        parent[pid] = ppid;
    }
    closedir(proc);
  }
  std::set<pid_t> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  long total = 0;
  for (pid_t pid : tree) {
    std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    size_t at = rollup.find("\nPss:");
    if (at != std::string::npos) total += std::atol(rollup.c_str() + at + 5);
  }
  return total;
}

struct Sample {
  double ms = 0;
  double pss_mib = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::atomic<int> loaded{0};
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
  server.Get("/loaded", [&](const httplib::Request&, httplib::Response& res) {
    ++loaded;
    res.set_content("", "text/plain");
  });
  // Without SO_REUSEPORT (the library's default sets it): a demo's stand-in
  // on the same port must make the benchmark fail, not share its connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port("127.0.0.1", KASSORA_LOOPBACK_APP_PORT)) {
    std::fprintf(stderr, "bench: port %d is in use (cannot serve on 127.0.0.1:%d)\n", KASSORA_LOOPBACK_APP_PORT,
                 KASSORA_LOOPBACK_APP_PORT);
    return 1;
  }
  std::thread listener([&] { server.listen_after_bind(); });

  char pattern[] = "/tmp/kassora-bench-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::string display;
  pid_t xvfb = spawn_with_line({"Xvfb", "-displayfd", "@FD@", "-nolisten", "tcp", "-screen", "0", "1400x1000x24"}, "",
                               &display);
  const std::string url = "http://127.0.0.1:" + std::to_string(KASSORA_LOOPBACK_APP_PORT) + "/";
  int status = 0;

  // One launch with a fresh home folder: time to the page's load event, then its weight.
  auto measure = [&](const std::vector<std::string>& program, int run, Sample* sample) {
    std::string home = root + "/" + std::to_string(run) + "-" + std::filesystem::path(program[0]).filename().string();
    std::filesystem::create_directories(home);
    // A returning user: the first-run printer prompt has been seen already.
    std::filesystem::create_directories(home + "/.local/share/in.orvane.kassora");
    std::ofstream(home + "/.local/share/in.orvane.kassora/printer_setup_shown");
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_RUNTIME_DIR=" + home, "DISPLAY=:" + display, "LANG=C.UTF-8", "NO_AT_BRIDGE=1",
                                    "GSETTINGS_BACKEND=memory"};
    // A bus of its own, so that no instance left from a previous run answers for it.
    std::string bus;
    pid_t dbus = spawn_with_line({"dbus-daemon", "--session", "--nofork", "--print-address=@FD@"}, "--print-address=",
                                 &bus);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    int before = loaded.load();
    auto start = Clock::now();
    pid_t pid = spawn(program, env, home + ".log");
    while (loaded.load() == before && Clock::now() - start < 120s) std::this_thread::sleep_for(5ms);
    bool ok = loaded.load() > before;
    if (!ok) std::fprintf(stderr, "%s", read_file(home + ".log").c_str());
    sample->ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(2s);  // let the processes settle before weighing them
    sample->pss_mib = tree_pss_kib(pid) / 1024.0;
    stop(pid);
    stop(dbus);
    return ok;
  };

  std::vector<double> shell_ms, shell_mib, bare_ms, bare_mib, time_ratio, memory_ratio;
  for (int run = 0; run < runs && status == 0; ++run) {
    Sample shell, bare;
    auto launch_shell = [&] { return measure({KASSORA_SHELL_BIN}, run, &shell); };
    auto launch_bare = [&] { return measure({KASSORA_BARE_BIN, url}, run, &bare); };
    bool ok = run % 2 == 0 ? launch_shell() && launch_bare() : launch_bare() && launch_shell();
    if (!ok) {
      std::fprintf(stderr, "bench: a program did not load the page within 120 s\n");
      status = 1;
      break;
    }
    shell_ms.push_back(shell.ms);
    shell_mib.push_back(shell.pss_mib);
    bare_ms.push_back(bare.ms);
    bare_mib.push_back(bare.pss_mib);
    time_ratio.push_back(shell.ms / bare.ms);
    memory_ratio.push_back(shell.pss_mib / bare.pss_mib);
    std::fprintf(stderr, "run %d (%s first): Kassora %.0f ms %.1f MiB, bare %.0f ms %.1f MiB, ratios %.2f %.2f\n",
                 run + 1, run % 2 == 0 ? "Kassora" : "bare", shell.ms, shell.pss_mib, bare.ms, bare.pss_mib,
                 time_ratio.back(), memory_ratio.back());
  }
  if (status == 0) {
    std::printf("median of %d runs               Kassora  bare WebKit   median ratio\n", runs);
    std::printf("launch to page loaded (ms)  %12.0f %12.0f %10.2f\n", median(shell_ms), median(bare_ms),
                median(time_ratio));
    std::printf("PSS with web processes (MiB)%12.1f %12.1f %10.2f\n", median(shell_mib), median(bare_mib),
                median(memory_ratio));
  }
  stop(xvfb);
  server.stop();
  listener.join();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
