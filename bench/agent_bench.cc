// Benchmarks of the print agent against the local stand-ins: idle cost,
// backlog throughput with each job confirmed by the printer, and
// invoice-to-printer latency, alone and beside a printer that never reads. The agent runs as the
// real program; the stand-in server and the virtual printer run in this
// process on loopback. Prints one table.
//
//   kassora_bench [--idle-seconds N] [--latency-samples N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search_bench.h"
#include "standin_server.h"
#include "virtual_printer.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Row {
  std::string name;
  std::string result;
  std::string goal;
  std::string verdict;  // "ok", "MISSED" or empty when there is no goal
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "kassora_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The stand-ins, a paired station and the agent's configuration in a private folder.
struct Rig {
  std::unique_ptr<Standin, void (*)(Standin*)> server{nullptr, nullptr};
  std::unique_ptr<VirtualPrinter, void (*)(VirtualPrinter*)> printer{nullptr, nullptr};
  fs::path dir;
  std::string config;
  std::string token;
  int64_t station = 0;

  std::mutex mu;
  std::condition_variable printed_cv;
  int64_t printed = 0;
  Clock::time_point last_print;

  // `noLease`: a server that offers its oldest unreported job on every poll.
  explicit Rig(bool noLease = false) {
    char tmpl[] = "/tmp/kassora-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp failed");
    dir = tmpl;
    StandinOptions so;
    so.port = 0;
    so.no_lease = noLease;
    StandinStart s = startStandin(so);
    if (!s.server) die(s.error);
    server = std::move(s.server);
    VirtualPrinterOptions po;
    po.port = 0;
    po.on_job = [this](const PrintedJob&) {
      std::lock_guard lock(mu);
      printed++;
      last_print = Clock::now();
      printed_cv.notify_all();
    };
    VirtualPrinterStart p = startVirtualPrinter(po);
    if (!p.printer) die(p.error);
    printer = std::move(p.printer);

    httplib::Client http("127.0.0.1", standinPort(*server));
    auto login = http.Post("/api/v1/auth/login", R"({"password":"demo123","username":"demo"})", "application/json");
    if (!login) die("login: no answer");
    token = json::parse(login->body)["data"]["token"];
    httplib::Headers auth = {{"Authorization", "Bearer " + token}};
    auto st = http.Post("/api/v1/print/stations", auth, R"({"name":"Bench PC","platform":"windows"})", "application/json");
    station = json::parse(st->body)["data"]["id"];
    json reg = {{"address", "127.0.0.1:" + std::to_string(virtualPrinterPort(*printer))},
                {"auto_print", true}, {"is_default", true}, {"name", "Virtual"}, {"paper_mm", 80},
                {"station_id", station}, {"type", "lan"}};
    http.Post("/api/v1/print/printers", auth, reg.dump(), "application/json");

    fs::create_directories(dir / "home");
    config = (dir / "config.json").string();
    json cfg = {{"server", standinUrl(*server)}, {"token", token}, {"station_id", station},
                {"station_name", "Bench PC"}, {"store", "Demo Store"}, {"poll_seconds", 2}};
    std::ofstream(config) << cfg.dump(2);
    ::chmod(config.c_str(), 0600);
  }
  ~Rig() {
    printer.reset();
    server.reset();
    fs::remove_all(dir);
  }

  std::string pollUrl() const {
    return standinUrl(*server) + "/api/v1/print/jobs/next?station_id=" + std::to_string(station);
  }
};

// A child's peak resident memory from wait4 starts at the resident size of the
// process that forked it (the kernel carries the old address space's high-water
// mark over exec). So every measured program is started by a small launcher:
// this binary run again with "--launch", which forks the program, passes
// SIGTERM on, and writes its pid, then its CPU seconds and peak memory.
int launch(char** argv) {
  static pid_t child = 0;
  child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { ::kill(child, SIGTERM); };
  ::sigaction(SIGTERM, &sa, nullptr);
  std::printf("%d\n", child);
  std::fflush(stdout);
  int status = 0;
  rusage ru{};
  while (::wait4(child, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d\n", cpu, ru.ru_maxrss, code);
  return 0;
}

struct Usage {
  double cpu_seconds = 0;
  long peak_kib = 0;
  int code = 0;  // exit status, or 128 + signal
};

struct Launched {
  pid_t launcher = 0;
  pid_t pid = 0;  // the measured program
  FILE* report = nullptr;
};

// Starts a program through the launcher, with HOME in the rig's folder.
Launched spawn(const std::vector<std::string>& args, const Rig& rig) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0) env_store.push_back(*e);
  }
  env_store.push_back("HOME=" + (rig.dir / "home").string());
  std::vector<std::string> full = {"/proc/self/exe", "--launch"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  Launched l;
  int rc = posix_spawn(&l.launcher, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
  l.report = ::fdopen(out[0], "r");
  int pid = 0;
  if (std::fscanf(l.report, "%d", &pid) != 1) die("the launcher did not start " + args[0]);
  l.pid = pid;
  return l;
}

Usage reap(Launched& l) {
  Usage u;
  if (std::fscanf(l.report, "%lf %ld %d", &u.cpu_seconds, &u.peak_kib, &u.code) != 3) die("no usage report");
  std::fclose(l.report);
  int status = 0;
  ::waitpid(l.launcher, &status, 0);
  return u;
}

Usage stopAgent(Launched& l) {
  ::kill(l.launcher, SIGTERM);
  return reap(l);
}

// CPU time of a running process so far, in seconds, to the nanosecond.
double cpuSoFar(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  return total;
}

std::vector<std::string> agentArgs(const Rig& rig) { return {KASSORA_AGENT_BIN, "--run", "--config", rig.config}; }

void idle(std::vector<Row>& rows, int seconds) {
  Rig rig;
  Launched agent = spawn(agentArgs(rig), rig);
  // Start-up (loading libraries, TLS set-up, config) is not idle cost: count
  // from the first poll on.
  while (standinStats(*rig.server).polls < 1) std::this_thread::sleep_for(1ms);
  double cpu0 = cpuSoFar(agent.pid);
  StandinStats st0 = standinStats(*rig.server);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu1 = cpuSoFar(agent.pid);
  StandinStats st1 = standinStats(*rig.server);
  Usage u = stopAgent(agent);
  // The baseline: curl fetching the same URL once.
  Launched curl = spawn({"curl", "-s", "-o", "/dev/null", "-H", "Authorization: Bearer " + rig.token, rig.pollUrl()}, rig);
  Usage c = reap(curl);
  if (c.code != 0) die("curl failed (is it installed?)");

  double idle_cpu = cpu1 - cpu0;
  double share = idle_cpu / seconds * 100;
  rows.push_back({"idle: CPU polling for " + std::to_string(seconds) + " s (" + std::to_string(st1.polls - st0.polls) +
                      " polls, " + std::to_string(st1.pings - st0.pings) + " heartbeats)",
                  fmt("%.4f s", idle_cpu) + fmt(" = %.3f %% of a core", share), "< 0.1 % of a core",
                  share < 0.1 ? "ok" : "MISSED"});
  rows.push_back({"idle: CPU of the whole run, start-up included", fmt("%.3f s", u.cpu_seconds), "", ""});
  rows.push_back({"idle: peak resident memory", fmt("%.1f MiB", u.peak_kib / 1024.0),
                  fmt("<= curl once: %.1f MiB", c.peak_kib / 1024.0), u.peak_kib <= c.peak_kib ? "ok" : "MISSED"});
}

void backlog(std::vector<Row>& rows, int count, size_t payload, const std::string& label, double goal,
             bool noLease = false) {
  Rig rig(noLease);
  StandinJobRequest req;
  req.count = count;
  req.payload_bytes = payload;
  if (queueStandinJobs(*rig.server, req).job_ids.size() != static_cast<size_t>(count)) die("queueing failed");
  Launched agent = spawn(agentArgs(rig), rig);
  // From the first job handed out to the last outcome reported.
  Clock::time_point first{}, last{};
  Clock::time_point give_up = Clock::now() + 300s;
  for (;;) {
    StandinStats st = standinStats(*rig.server);
    Clock::time_point now = Clock::now();
    if (first == Clock::time_point{} && st.jobs_handed_out > 0) first = now;
    if (st.reports >= count) {
      last = now;
      break;
    }
    if (now > give_up) die(label + ": the agent did not finish within 5 minutes");
    std::this_thread::sleep_for(200us);
  }
  Usage u = stopAgent(agent);
  int64_t printed_ok = 0;
  for (const auto& j : standinJobs(*rig.server)) printed_ok += j.status == "printed" && j.reports == 1;
  double secs = std::chrono::duration<double>(last - first).count();
  double rate = count / std::max(secs, 1e-6);
  std::string result = fmt("%.0f jobs/s", rate) + fmt(" (%.2f s, agent CPU", secs) + fmt(" %.2f s, ", u.cpu_seconds) +
                       std::to_string(printed_ok) + "/" + std::to_string(count) + " printed once)";
  bool all = printed_ok == count;
  rows.push_back({label, result, goal > 0 ? fmt(">= %.0f jobs/s", goal) : "",
                  goal > 0 ? (rate >= goal && all ? "ok" : "MISSED") : (all ? "" : "MISSED")});
}

// The agent's resident memory and open descriptors now.
long residentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

size_t openDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); it != fs::directory_iterator();
       it.increment(ec)) {
    n++;
  }
  return n;
}

// A day's run in a minute or two: `count` invoices, the paper running out
// after every `paperOutEvery` (the printer holds the next one until the
// paper is back): memory and descriptors at the start and at the end.
void longRun(std::vector<Row>& rows, int count, int paperOutEvery) {
  Rig rig;
  StandinJobRequest req;
  req.count = count;
  if (queueStandinJobs(*rig.server, req).job_ids.size() != static_cast<size_t>(count)) die("queueing failed");
  Launched agent = spawn(agentArgs(rig), rig);
  long startKib = 0;
  size_t startFds = 0;
  int nextOut = paperOutEvery;
  Clock::time_point give_up = Clock::now() + 900s;
  for (;;) {
    StandinStats st = standinStats(*rig.server);
    if (startKib == 0 && st.reports >= 100) {
      startKib = residentKib(agent.pid);
      startFds = openDescriptors(agent.pid);
    }
    if (st.reports >= count) break;
    if (st.reports >= nextOut) {
      setVirtualPrinterCondition(*rig.printer, PrinterCondition::PaperOut);
      std::this_thread::sleep_for(300ms);
      setVirtualPrinterCondition(*rig.printer, PrinterCondition::Ready);
      nextOut += paperOutEvery;
    }
    if (Clock::now() > give_up) die("long run: the agent did not finish within 15 minutes");
    std::this_thread::sleep_for(5ms);
  }
  long endKib = residentKib(agent.pid);
  size_t endFds = openDescriptors(agent.pid);
  uintmax_t journal = fs::file_size(rig.dir / "jobs.journal");
  stopAgent(agent);
  // A job the paper ran out in is failed with that cause, once; any other
  // outcome, or a second report, is a fault.
  int64_t once = 0, paperOut = 0;
  for (const auto& j : standinJobs(*rig.server)) {
    bool cut = j.status == "failed" && j.error.rfind("printer out of paper while printing", 0) == 0;
    bool ok = (j.status == "printed" || cut) && j.reports == 1;
    once += ok;
    paperOut += ok && cut;
    if (!ok) std::fprintf(stderr, "long run: job %lld %s (%s), %d reports, %d offers\n", (long long)j.job_id,
                          j.status.c_str(), j.error.c_str(), j.reports, j.offers);
  }
  rows.push_back({"long run: " + std::to_string(count) + " invoices, paper out every " + std::to_string(paperOutEvery),
                  std::to_string(once) + "/" + std::to_string(count) + " reported once (" + std::to_string(paperOut) +
                      " failed: paper out while printing); resident " +
                      fmt("%.1f MiB", startKib / 1024.0) + fmt(" after 100, %.1f MiB at the end; ", endKib / 1024.0) +
                      std::to_string(startFds) + " then " + std::to_string(endFds) + " descriptors; journal " +
                      std::to_string(journal / 1024) + " KiB",
                  "each once, memory flat",
                  once == count && endKib <= startKib + startKib / 5 + 1024 ? "ok" : "MISSED"});
}

// A receipt with a 576-dot wide raster logo (GS v 0) whose image data holds
// DLE EOT 1: the printer answers it as a real-time request, and the agent
// must count that answer and still confirm the job.
std::string logoReceipt() {
  std::string logo("\x1dv0\x00\x48\x00\x60\x00", 8);  // 72 bytes (576 dots) x 96 dots
  std::string image(72 * 96, '\x55');
  image.replace(100, 3, "\x10\x04\x01");
  return "\x1b@" + logo + image + "\x1b\x61\x01Thank you\n\n\n\x1dV\x01";
}

void logoJobs(std::vector<Row>& rows, int count) {
  Rig rig;
  StandinJobRequest req;
  req.count = count;
  req.bytes = logoReceipt();
  if (queueStandinJobs(*rig.server, req).job_ids.size() != static_cast<size_t>(count)) die("queueing failed");
  Launched agent = spawn(agentArgs(rig), rig);
  for (Clock::time_point give_up = Clock::now() + 120s; standinStats(*rig.server).reports < count;) {
    if (Clock::now() > give_up) die("logo receipts: not all reported within 2 minutes");
    std::this_thread::sleep_for(1ms);
  }
  stopAgent(agent);
  int64_t printed_ok = 0;
  for (const auto& j : standinJobs(*rig.server)) printed_ok += j.status == "printed" && j.reports == 1;
  int64_t on_paper = virtualPrinterJobCount(*rig.printer);
  std::ifstream status(rig.dir / "status.json");
  json file = json::parse(status, nullptr, false);
  bool confirmed = !file.is_discarded() && file["printers"].size() == 1 && file["printers"][0]["confirmed"] == true;
  bool ok = printed_ok == count && on_paper == count && confirmed;
  rows.push_back({"logo holding DLE EOT 1: " + std::to_string(count) + " receipts, 576-dot raster logo",
                  std::to_string(on_paper) + " on paper, " + std::to_string(printed_ok) + " reported printed once" +
                      (confirmed ? ", confirmed" : ", NOT confirmed"),
                  "each printed once, reported printed, confirmed", ok ? "ok" : "MISSED"});
}

// A second printer of the station that accepts connections and never reads,
// kept busy with a job too big for the socket buffers: its lane is stuck at
// the write deadline the whole time.
struct StuckNeighbour {
  std::unique_ptr<VirtualPrinter, void (*)(VirtualPrinter*)> printer{nullptr, nullptr};
  int64_t printer_id = 0;
  int64_t job = 0;

  explicit StuckNeighbour(Rig& rig) {
    VirtualPrinterOptions po;
    po.port = 0;
    po.mode = PrinterMode::Stall;
    VirtualPrinterStart p = startVirtualPrinter(po);
    if (!p.printer) die(p.error);
    printer = std::move(p.printer);
    httplib::Client http("127.0.0.1", standinPort(*rig.server));
    httplib::Headers auth = {{"Authorization", "Bearer " + rig.token}};
    json reg = {{"address", "127.0.0.1:" + std::to_string(virtualPrinterPort(*printer))},
                {"auto_print", false}, {"is_default", false}, {"name", "Stuck"}, {"paper_mm", 80},
                {"station_id", rig.station}, {"type", "lan"}};
    auto added = http.Post("/api/v1/print/printers", auth, reg.dump(), "application/json");
    if (!added) die("registering the stuck printer: no answer");
    printer_id = json::parse(added->body)["data"]["id"];
  }

  // Queues another stuck job once the last one has failed.
  void keepBusy(Rig& rig) {
    for (const auto& j : standinJobs(*rig.server)) {
      if (j.job_id == job && (j.status == "queued" || j.status == "printing")) return;
    }
    StandinJobRequest big;
    big.printer_id = printer_id;
    big.payload_bytes = 6000000;
    StandinQueued q = queueStandinJobs(*rig.server, big);
    if (q.job_ids.empty()) die("queueing a job for the stuck printer failed: " + q.error);
    job = q.job_ids[0];
    // Wait until the agent has taken it, so it is stuck before the invoice comes.
    for (Clock::time_point end = Clock::now() + 30s; Clock::now() < end;) {
      for (const auto& j : standinJobs(*rig.server)) {
        if (j.job_id == job && j.status != "queued") return;
      }
      std::this_thread::sleep_for(1ms);
    }
    die("the agent never took the stuck printer's job");
  }
};

enum class Backdrop { None, StuckNeighbour, Unreported };

// 1,000 outcomes from an earlier run that the server has not taken, and a
// server that takes 200 ms over each report.
void leaveUnreported(Rig& rig) {
  std::ofstream journal(rig.dir / "jobs.journal");
  for (int id = 900000; id < 901000; ++id) {
    journal << R"({"at":1,"error":"","job":)" << id << R"(,"step":"printed"})" << "\n";
  }
  addStandinFault(*rig.server, {"stall", 1000000, "done", 200});
}

// The median invoice-to-printer time in ms.
double latency(std::vector<Row>& rows, int samples, Backdrop backdrop, double baseline = 0) {
  Rig rig;
  std::unique_ptr<StuckNeighbour> stuck;
  bool stuckNeighbour = backdrop == Backdrop::StuckNeighbour;
  if (stuckNeighbour) stuck = std::make_unique<StuckNeighbour>(rig);
  if (backdrop == Backdrop::Unreported) leaveUnreported(rig);
  Launched agent = spawn(agentArgs(rig), rig);
  // Invoices arrive at moments spread evenly over the agent's poll cycle (in
  // shuffled order), so the median does not hang on a few random draws.
  std::vector<double> phases;
  for (int i = 0; i < samples; ++i) phases.push_back((i + 0.5) / samples);
  std::shuffle(phases.begin(), phases.end(), std::mt19937(20261215));
  std::vector<double> ms;
  for (double phase : phases) {
    if (stuck) stuck->keepBusy(rig);
    int64_t polls = standinStats(*rig.server).polls;
    while (standinStats(*rig.server).polls == polls) std::this_thread::sleep_for(200us);
    std::this_thread::sleep_for(std::chrono::duration<double>(2.0 * phase));
    std::unique_lock lock(rig.mu);
    int64_t before = rig.printed;
    lock.unlock();
    Clock::time_point queued = Clock::now();
    if (queueStandinJobs(*rig.server, {}).job_ids.empty()) die("queueing an invoice failed");
    lock.lock();
    if (!rig.printed_cv.wait_for(lock, 30s, [&] { return rig.printed > before; })) die("an invoice never printed");
    ms.push_back(std::chrono::duration<double, std::milli>(rig.last_print - queued).count());
  }
  stopAgent(agent);
  std::sort(ms.begin(), ms.end());
  // Percentiles interpolate between neighbours, so the median of an even count is the mean of the middle two.
  auto pct = [&](double p) {
    double at = p * (ms.size() - 1);
    size_t lo = static_cast<size_t>(at);
    size_t hi = std::min(lo + 1, ms.size() - 1);
    return ms[lo] + (ms[hi] - ms[lo]) * (at - lo);
  };
  double median = pct(0.5);
  std::string n = " (" + std::to_string(samples) + " invoices)";
  if (backdrop == Backdrop::Unreported) {
    std::string what = "latency: invoice to printer with 1,000 unreported outcomes, 200 ms per report";
    rows.push_back({what + ", median" + n, fmt("%.0f ms", median),
                    "<= " + fmt("%.0f ms", baseline + 1020) + " (alone + poll/2 + 20 ms)",
                    median <= baseline + 1020 ? "ok" : "MISSED"});
    rows.push_back({what + ", 95th percentile", fmt("%.0f ms", pct(0.95)), "", ""});
    return median;
  }
  std::string what = stuckNeighbour ? "latency: invoice to printer B while printer A never reads" : "latency: invoice to printer";
  rows.push_back({what + ", median" + n, fmt("%.0f ms", median), "<= 1020 ms (poll/2 + 20 ms)",
                  median <= 1020 ? "ok" : "MISSED"});
  rows.push_back({what + ", 95th percentile", fmt("%.0f ms", pct(0.95)), "", ""});
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--launch") == 0) return launch(argv + 2);
  int idle_seconds = 60;
  int latency_samples = 40;
  std::string only;  // one group of rows: backlog, long, latency, idle or search
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--only") {
      only = argv[i + 1];
    } else if (a == "--idle-seconds") {
      idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--latency-samples") {
      latency_samples = std::max(1, std::atoi(argv[i + 1]));
    } else {
      die("usage: kassora_bench [--idle-seconds N] [--latency-samples N] [--only backlog|long|latency|idle|search]");
    }
  }
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<Row> rows;
  if (only.empty() || only == "backlog") {
    std::fprintf(stderr, "backlog: 1000 small jobs...\n");
    backlog(rows, 1000, 0, "backlog: 1000 small invoices, each confirmed, \"sent\" synced before the wait", 500);
    std::fprintf(stderr, "backlog: 1000 small jobs on a server without leases...\n");
    backlog(rows, 1000, 0, "backlog: 1000 small invoices, server without leases", 500, /*noLease=*/true);
    std::fprintf(stderr, "logo receipts...\n");
    logoJobs(rows, 20);
    std::fprintf(stderr, "backlog: 100 jobs of 64 KiB...\n");
    backlog(rows, 100, 64 * 1024, "backlog: 100 jobs of 64 KiB", 0);
  }
  if (only.empty() || only == "long") {
    std::fprintf(stderr, "long run: 20,000 invoices with the paper out every 2,000...\n");
    longRun(rows, 20000, 2000);
  }
  if (only.empty() || only == "latency") {
    std::fprintf(stderr, "latency: %d invoices spread over the poll cycle...\n", latency_samples);
    double alone = latency(rows, latency_samples, Backdrop::None);
    std::fprintf(stderr, "latency: %d invoices on printer B while printer A never reads...\n", latency_samples);
    latency(rows, latency_samples, Backdrop::StuckNeighbour);
    std::fprintf(stderr, "latency: %d invoices with 1,000 unreported outcomes and a slow server...\n", latency_samples);
    latency(rows, latency_samples, Backdrop::Unreported, alone);
  }
  if (only.empty() || only == "search") {
    std::fprintf(stderr, "search: a /24 with one printer...\n");
    SearchFigures s = benchSearch(KASSORA_AGENT_BIN);
    if (!s.error.empty()) {
      rows.push_back({"search: a /24 with one printer", "not run: " + s.error, "", ""});
    } else {
      rows.push_back({"search: a /24 with one printer (" + std::to_string(s.found) + " found), wall time",
                      fmt("%.2f s", s.wallSeconds), "<= 5 s", s.wallSeconds <= 5 && s.found == 1 ? "ok" : "MISSED"});
      rows.push_back({"search: connections opened", std::to_string(s.connections), "<= 254", s.connections <= 254 ? "ok" : "MISSED"});
    }
  }
  if (only.empty() || only == "idle") {
    std::fprintf(stderr, "idle: %d s...\n", idle_seconds);
    idle(rows, idle_seconds);
  }

  size_t w0 = 9, w1 = 6, w2 = 4;
  for (const auto& r : rows) {
    w0 = std::max(w0, r.name.size());
    w1 = std::max(w1, r.result.size());
    w2 = std::max(w2, r.goal.size());
  }
  std::printf("\n%-*s  %-*s  %-*s  %s\n", int(w0), "benchmark", int(w1), "result", int(w2), "goal", "");
  std::printf("%s  %s  %s  %s\n", std::string(w0, '-').c_str(), std::string(w1, '-').c_str(),
              std::string(w2, '-').c_str(), "------");
  bool missed = false;
  for (const auto& r : rows) {
    std::printf("%-*s  %-*s  %-*s  %s\n", int(w0), r.name.c_str(), int(w1), r.result.c_str(), int(w2), r.goal.c_str(),
                r.verdict.c_str());
    missed = missed || r.verdict == "MISSED";
  }
  unsigned cores = std::thread::hardware_concurrency();
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("\n(%u cores, load average %.2f while measuring; the stand-ins ran in this process)\n", cores, load[0]);
  if (missed) std::printf("Some goals were missed on this machine.\n");
  return 0;
}
