// The agent program under the faults a shop meets: a crash, a full disk, a
// careless administrator, a re-pairing, a hostile or overloaded server. Each
// row runs the real agent against the point-of-sale stand-in and virtual
// printers on loopback; a kill -9 loop soaks the journal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api.h"
#include "child.h"
#include "config.h"
#include "file_io.h"
#include "files.h"
#include "private_cups.h"
#include "standin_server.h"
#include "virtual_printer.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// One virtual printer, counting the jobs it received by the number a filler
// receipt carries ("FILLER JOB 7").
struct CountingPrinter {
  std::mutex mu;
  std::map<int64_t, int> prints;  // by job number
  int total = 0;
  std::unique_ptr<VirtualPrinter, void (*)(VirtualPrinter*)> printer{nullptr, nullptr};

  explicit CountingPrinter(PrinterMode mode = PrinterMode::Print, int linesPerSecond = 0) {
    VirtualPrinterOptions po;
    po.port = 0;
    po.mode = mode;
    po.lines_per_second = linesPerSecond;
    po.on_job = [this](const PrintedJob& j) {
      static const std::regex tag("FILLER JOB (\\d+)\n");
      std::lock_guard lock(mu);
      total++;
      std::smatch m;
      if (std::regex_search(j.bytes, m, tag)) prints[std::stoll(m[1])]++;
    };
    VirtualPrinterStart p = startVirtualPrinter(po);
    if (!p.printer) ADD_FAILURE() << p.error;
    printer = std::move(p.printer);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(virtualPrinterPort(*printer)); }
  int printsOf(int64_t job) {
    std::lock_guard lock(mu);
    return prints.count(job) ? prints[job] : 0;
  }
  // The prints of `job` once the printer has counted `expected` of them, or
  // after 30 s. It counts a job when it reads the connection's end, which may
  // come a moment after the agent has reported it printed.
  int countedPrints(int64_t job, int expected) {
    waitUntil([&] { return printsOf(job) >= expected; }, 30s);
    return printsOf(job);
  }
  int count() {
    std::lock_guard lock(mu);
    return total;
  }
};

// A stand-in server with a paired station, its configuration in a folder of
// the test's, and the agent program run on it.
struct Shop {
  std::unique_ptr<Standin, void (*)(Standin*)> server{nullptr, nullptr};
  ScratchDir dir;
  std::string folder;  // where config.json and the agent's files lie
  std::string cfg;
  API api;
  int64_t station = 0;

  explicit Shop(std::chrono::milliseconds lease = 60s, const std::string& inFolder = "") {
    StandinOptions so;
    so.port = 0;
    so.lease = lease;
    StandinStart s = startStandin(so);
    if (!s.server) ADD_FAILURE() << s.error;
    server = std::move(s.server);
    folder = inFolder.empty() ? dir.path : inFolder;
    cfg = folder + "/config.json";
    pair();
  }

  // Pairs a station on this shop's server and saves the configuration.
  void pair() {
    api = newAPI(standinUrl(*server) + "/", "");
    Result<LoginResult> login = api.login("demo", "demo123");
    ASSERT_TRUE(login.ok()) << errorText(login.err);
    api.token = login.value.token;
    Result<int64_t> id = api.registerStation("Till");
    ASSERT_TRUE(id.ok()) << errorText(id.err);
    station = id.value;
    ASSERT_EQ(saveConfig(cfg, Config{standinUrl(*server), login.value.token, station, "Till", login.value.store, 1}),
              nullptr);
  }

  int64_t addPrinter(const std::string& address, const std::string& type = "lan", bool autoPrint = true) {
    PrinterRegistration reg;
    reg.address = address;
    reg.autoPrint = autoPrint;
    reg.isDefault = autoPrint;
    reg.name = "P " + address;
    reg.stationID = station;
    reg.type = type;
    Result<Printer> added = api.addPrinter(reg);
    EXPECT_TRUE(added.ok()) << errorText(added.err);
    return added.value.id;
  }

  std::vector<int64_t> queue(int count, int64_t printerId = 0) {
    StandinJobRequest r;
    r.station_id = station;
    r.printer_id = printerId;
    r.count = count;
    r.payload_bytes = 200;
    StandinQueued q = queueStandinJobs(*server, r);
    EXPECT_EQ(q.error, "");
    return q.job_ids;
  }

  StandinJob job(int64_t id) {
    for (const StandinJob& j : standinJobs(*server)) {
      if (j.job_id == id) return j;
    }
    return {};
  }

  // Every job in `ids` has an outcome the server took.
  bool reported(const std::vector<int64_t>& ids) {
    for (int64_t id : ids) {
      StandinJob j = job(id);
      if (j.status != "printed" && j.status != "failed") return false;
    }
    return true;
  }

  Child start(const std::vector<std::string>& env = {}) {
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Child agent({KASSORA_AGENT_BIN, "--run", "--config", cfg}, environmentWith(env),
                {.in = null, .out = null, .err = null});
    ::close(null);
    return agent;
  }

  // The agent with a power cut (testsupport/power_cut.c) when a journal
  // write carries `at`, or at its `after`th journal write.
  Child startWithPowerCut(const std::string& at, int after = 0) {
    return start({std::string("LD_PRELOAD=") + KASSORA_POWER_CUT_LIB, "KASSORA_POWER_CUT_AT=" + at,
                  "KASSORA_POWER_CUT_AFTER=" + (after ? std::to_string(after) : std::string()),
                  "ASAN_OPTIONS=verify_asan_link_order=0"});
  }

  std::string log() { return readFile(folder + "/agent.log"); }
  std::string journal() { return readFile(folder + "/jobs.journal"); }
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string jobsText(Shop& shop) {
  std::string out;
  for (const StandinJob& j : standinJobs(*shop.server)) {
    out += std::to_string(j.job_id) + ":" + j.status + "(" + j.error + ") ";
  }
  return out;
}

::testing::AssertionResult allReported(Shop& shop, const std::vector<int64_t>& ids,
                                       std::chrono::milliseconds limit = 60s) {
  return eventually(
      "every job reported", [&] { return shop.reported(ids); }, [&] { return jobsText(shop) + "\n" + shop.log(); },
      limit);
}

// True once `pid` has its own handler for SIGTERM (SigCgt in its status):
// a SIGTERM before that would end it as an unhandled signal, not an orderly stop.
bool catchesStop(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  return (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGTERM - 1)) & 1;
}

void stopAgent(Child& agent) {
  // An agent just started (all its jobs done before it polled) may not have
  // its handlers yet, the more so under a sanitizer.
  EXPECT_TRUE(waitUntil([&] { return catchesStop(agent.pid()); }, 60s));
  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.waitExit(100s), 0);
}

// A journal record as an earlier run would have written it.
std::string record(int64_t job, const std::string& step, int64_t at) {
  return R"({"at":)" + std::to_string(at) + R"(,"error":"","job":)" + std::to_string(job) + R"(,"step":")" + step +
         "\"}\n";
}

int64_t unixNow() { return static_cast<int64_t>(::time(nullptr)); }

// 1. A station paired again with another server prints that server's jobs,
// though their numbers are the ones the old server's jobs had.
void repairingPrintsTheNewServersJobs() {
  CountingPrinter printer;
  std::vector<int64_t> first;
  ScratchDir folder;
  {
    Shop old(60s, folder.path);
    old.addPrinter(printer.address());
    first = old.queue(3);
    Child agent = old.start();
    ASSERT_TRUE(allReported(old, first));
    stopAgent(agent);
  }
  Shop next(60s, folder.path);  // --setup against another server, same folder
  next.addPrinter(printer.address());
  std::vector<int64_t> second = next.queue(3);
  ASSERT_EQ(second, first);  // the same numbers
  Child agent = next.start();
  ASSERT_TRUE(allReported(next, second));
  stopAgent(agent);
  for (int64_t id : second) {
    EXPECT_EQ(next.job(id).status, "printed");
    EXPECT_EQ(printer.countedPrints(id, 2), 2) << "job " << id << " of the new server was not printed";
  }
  EXPECT_TRUE(contains(next.log(), "starts a fresh one, and 0 outcomes that server has not heard of are dropped"))
      << next.log();
}

// 2. Killed while the printer has the whole job and has not confirmed it: the
// job is not printed again, and is reported printed.
void crashWhileConfirmingDoesNotPrintAgain() {
  Shop shop;
  CountingPrinter printer(PrinterMode::Print, /*linesPerSecond=*/1);  // a filler receipt takes seconds
  shop.addPrinter(printer.address());
  std::vector<int64_t> ids = shop.queue(1);
  Child agent = shop.start();
  ASSERT_TRUE(eventually(
      "the journal records that every byte went out",
      [&] { return contains(shop.journal(), R"("job":)" + std::to_string(ids[0]) + R"(,"step":"sent")"); },
      [&] { return shop.journal(); }));
  ::kill(agent.pid(), SIGKILL);
  agent.waitExit(10s);
  ASSERT_TRUE(eventually("the printer has the job", [&] { return printer.printsOf(ids[0]) == 1; },
                         [&] { return std::to_string(printer.count()); }));

  setVirtualPrinterSpeed(*printer.printer, 0);
  Child again = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  stopAgent(again);
  EXPECT_EQ(shop.job(ids[0]).status, "printed");
  EXPECT_EQ(printer.printsOf(ids[0]), 1) << "printed again after the crash";
  EXPECT_TRUE(contains(shop.log(), "job " + std::to_string(ids[0]) +
                                       " was printed, not confirmed (the agent stopped before the printer confirmed)"))
      << shop.log();
}

// 3. One agent per configuration folder: a second one gives up with an error
// naming the folder; a stop lets the printing job finish, and the agent
// started meanwhile waits for it.
void oneAgentPerFolderAndAStopFinishesTheJob() {
  Shop shop(5s);  // the jobs the stopped agent had queued come back soon
  CountingPrinter printer(PrinterMode::Print, /*linesPerSecond=*/4);
  shop.addPrinter(printer.address());
  Child first = shop.start();
  ASSERT_TRUE(eventually("the first agent runs", [&] { return contains(shop.log(), "Kassora Print Agent"); },
                         [&] { return shop.log(); }));

  Child second = shop.start({"KASSORA_LOCK_WAIT_SECONDS=1"});
  EXPECT_EQ(second.waitExit(30s), 1);
  EXPECT_TRUE(contains(shop.log(), "another agent is running with the configuration in " + shop.folder +
                                       " (it did not stop within 1 s): stop it first"))
      << shop.log();

  std::vector<int64_t> ids = shop.queue(6);
  ASSERT_TRUE(eventually(
      "a job is printing", [&] { return contains(shop.journal(), R"("step":"started")"); },
      [&] { return shop.journal(); }));
  // The shell's restart: stop, and start the next at once.
  ::kill(first.pid(), SIGTERM);
  Child third = shop.start();
  EXPECT_EQ(first.waitExit(100s), 0);
  ASSERT_TRUE(allReported(shop, ids, 120s));
  stopAgent(third);
  for (int64_t id : ids) {
    EXPECT_EQ(shop.job(id).status, "printed") << id;
    EXPECT_EQ(printer.countedPrints(id, 1), 1) << "job " << id;
  }
}

// 4. Journal lines of the wrong types are skipped and logged; the agent runs.
void wrongTypedJournalLinesAreSkipped() {
  Shop shop;
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  writeFile(shop.folder + "/jobs.journal",
            R"({"at":1,"error":5,"job":900,"step":"failed"})" "\n"
            R"({"at":"yesterday","error":"","job":901,"step":"printed"})" "\n"
            R"({"at":null,"error":"","job":902,"step":"printed"})" "\n"
            R"({"at":1e300,"error":"","job":903,"step":"printed"})" "\n"
            R"({"at":1,"error":"","job":18446744073709551615,"step":"printed"})" "\n" +
                record(904, "printed", unixNow()),
            0600);
  std::vector<int64_t> ids = shop.queue(1);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  stopAgent(agent);
  EXPECT_EQ(printer.countedPrints(ids[0], 1), 1);
  std::string log = shop.log();
  for (int line = 1; line <= 5; ++line) {
    EXPECT_TRUE(contains(log, "jobs.journal: line " + std::to_string(line) + " does not decode: skipped")) << log;
  }
  EXPECT_FALSE(contains(log, "line 6 does not decode")) << log;
}

// A small tmpfs the test mounts over a folder and takes away again.
struct SmallDisk {
  std::string path;
  bool mounted = false;
  SmallDisk(const std::string& at, const std::string& size) : path(at) {
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  // Takes every free byte into the file "fill".
  void fill() {
    int fd = ::open((path + "/fill").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  void free() { ::unlink((path + "/fill").c_str()); }
};

// 5. A full disk: a job whose start cannot be recorded is not printed but
// failed with the cause; once there is room the journal is opened again.
void fullDiskFailsJobsUntilThereIsRoom() {
  ScratchDir mountPoint;
  SmallDisk disk(mountPoint.path, "1m");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  Shop shop(60s, mountPoint.path);
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  disk.fill();  // full from the start: the journal cannot even be opened
  std::vector<int64_t> ids = shop.queue(2);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  for (int64_t id : ids) {
    EXPECT_EQ(shop.job(id).status, "failed");
    EXPECT_EQ(shop.job(id).error,
              "cannot record the job in " + shop.folder + "/jobs.journal: no space left on device");
  }
  EXPECT_EQ(printer.count(), 0);

  disk.free();
  std::vector<int64_t> more = shop.queue(2);
  ASSERT_TRUE(allReported(shop, more));
  stopAgent(agent);
  for (int64_t id : more) {
    EXPECT_EQ(shop.job(id).status, "printed") << jobsText(shop);
    EXPECT_EQ(printer.countedPrints(id, 1), 1);
    EXPECT_TRUE(contains(shop.journal(), R"("job":)" + std::to_string(id) + R"(,"step":"printed")"));
  }
  // A restart does not print them again: their outcome is on disk.
  for (int64_t id : more) EXPECT_TRUE(contains(shop.journal(), R"("job":)" + std::to_string(id) + R"(,"step":"reported")"));
}

// 6. A journal the agent cannot read is not replaced: the agent refuses to
// run and says which file and what to do.
void unreadableJournalStopsTheAgent() {
  Shop shop;
  writeFile(shop.folder + "/jobs.journal", record(5, "printed", unixNow()), 0600);
  std::vector<std::string> argv{KASSORA_AGENT_BIN, "--run", "--config", shop.cfg};
  if (::geteuid() == 0) {
    // The journal is root's, after a run under sudo; the agent runs as a user.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run the agent as another user";
    ::chmod(shop.folder.c_str(), 0777);
    ASSERT_EQ(::chown(shop.cfg.c_str(), 65534, 65534), 0);
    // The test's root above it must let that user through (it is the test's own).
    struct stat root {};
    std::string parent = dirName(shop.folder);
    ASSERT_EQ(::stat(parent.c_str(), &root), 0);
    ::chmod(parent.c_str(), (root.st_mode & 07777) | 0711);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    ::chmod((shop.folder + "/jobs.journal").c_str(), 0);
  }
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  Child agent(argv, {}, {.in = null, .out = null, .err = null});
  ::close(null);
  EXPECT_EQ(agent.waitExit(30s), 1);
  std::string log = shop.log();
  EXPECT_TRUE(contains(log, "cannot read the job journal " + shop.folder + "/jobs.journal (open " + shop.folder +
                                "/jobs.journal: permission denied)"))
      << log;
  EXPECT_TRUE(contains(readFile(shop.folder + "/jobs.journal"), R"("job":5,"step":"printed")"));
}

// 7. Only regular files are read: a journal linked to /dev/zero stops the
// agent with an error naming it; a status file that is a FIFO is logged and
// replaced.
void specialFilesAreNotRead() {
  Shop shop;
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  ASSERT_EQ(::symlink("/dev/zero", (shop.folder + "/jobs.journal").c_str()), 0);
  Child refused = shop.start();
  EXPECT_EQ(refused.waitExit(30s), 1);
  EXPECT_TRUE(contains(shop.log(), "cannot read the job journal " + shop.folder + "/jobs.journal (read " +
                                       shop.folder + "/jobs.journal: not a regular file)"))
      << shop.log();

  ::unlink((shop.folder + "/jobs.journal").c_str());
  ASSERT_EQ(::mkfifo((shop.folder + "/status.json").c_str(), 0600), 0);
  std::vector<int64_t> ids = shop.queue(1);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  stopAgent(agent);
  EXPECT_EQ(shop.job(ids[0]).status, "printed");
  EXPECT_TRUE(contains(shop.log(), "status file: read " + shop.folder + "/status.json: not a regular file"))
      << shop.log();
  struct stat st {};
  ASSERT_EQ(::stat((shop.folder + "/status.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// 8. Outcomes the server does not take hold up no receipt: ten of them with
// a server that holds every report, and the next invoice prints at once.
void unreportedOutcomesDoNotHoldUpPrinting() {
  Shop shop;
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  std::string journal;
  for (int64_t id = 900; id < 910; ++id) journal += record(id, "printed", unixNow());
  writeFile(shop.folder + "/jobs.journal", journal, 0600);
  addStandinFault(*shop.server, {"stall", 1000, "done", 25000});
  std::vector<int64_t> ids = shop.queue(1);
  auto t0 = std::chrono::steady_clock::now();
  Child agent = shop.start();
  ASSERT_TRUE(eventually("the invoice is printed", [&] { return printer.printsOf(ids[0]) == 1; },
                         [&] { return shop.log(); }, 60s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 10s) << "the receipt waited for the reports";
  clearStandinFaults(*shop.server);
  agent.stop();
}

// A printer that is switched on but dead: its port's queue of connections is
// full and never served, so every connect waits for its time limit.
struct DeadPrinter {
  int listener = -1;
  std::vector<int> queued;
  int port = 0;
  DeadPrinter() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 0) != 0) {
      ADD_FAILURE() << "dead printer: " << std::strerror(errno);
    }
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&a), len);
      queued.push_back(c);
    }
  }
  ~DeadPrinter() {
    for (int c : queued) ::close(c);
    ::close(listener);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// 9. A dead printer's backlog does not starve another printer when the
// server hands out the oldest job first, with a lease.
void deadPrinterBacklogDoesNotStarveOthers() {
  Shop shop;
  DeadPrinter dead;
  CountingPrinter healthy;
  int64_t deadId = shop.addPrinter(dead.address());
  int64_t healthyId = shop.addPrinter(healthy.address(), "lan", false);
  shop.queue(150, deadId);
  std::vector<int64_t> ids = shop.queue(1, healthyId);
  auto t0 = std::chrono::steady_clock::now();
  Child agent = shop.start();
  ASSERT_TRUE(eventually("the healthy printer's receipt is printed", [&] { return healthy.printsOf(ids[0]) == 1; },
                         [&] { return shop.log().substr(0, 3000); }, 120s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  agent.stop(1s);
}

// 10. A server naming a new printer in every job gets a bounded number of
// print lanes, and every job is still reported.
void lanesAreBoundedAndRetired() {
  Shop shop;
  std::vector<int64_t> ids;
  for (int i = 0; i < 60; ++i) {
    // Loopback addresses where nothing listens: each job fails at once.
    int64_t p = shop.addPrinter("127.0.3." + std::to_string(i + 1) + ":9", "lan", false);
    std::vector<int64_t> one = shop.queue(1, p);
    ids.insert(ids.end(), one.begin(), one.end());
  }
  Child agent = shop.start();
  size_t most = 0;
  auto threads = [&] {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(agent.pid()) + "/task", ec);
         it != std::filesystem::directory_iterator(); it.increment(ec)) {
      n++;
    }
    most = std::max(most, n);
    return n;
  };
  // A job that finds all 16 lanes busy is declined and comes back when its
  // lease ends, a minute later: on a slow machine (or under a sanitizer) some
  // need two or three rounds.
  ASSERT_TRUE(eventually(
      "every job reported", [&] { threads(); return shop.reported(ids); }, [&] { return jobsText(shop); }, 300s));
  threads();
  stopAgent(agent);
  for (int64_t id : ids) EXPECT_EQ(shop.job(id).status, "failed");
  EXPECT_LE(most, 16u + 8u) << "threads";
}

// 11. Entries dated in the future do not crowd out today's: a job printed
// today is not printed again after the journal was compacted.
void futureDatesDoNotDecideWhatIsForgotten() {
  Shop shop;
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  std::vector<int64_t> ids = shop.queue(1);
  std::string journal;
  int64_t future = unixNow() + 10 * 365 * 24 * 3600;
  for (int64_t id = 10000; id < 10600; ++id) journal += record(id, "printed", future) + record(id, "reported", future);
  // Printed today, its report lost: the server offers it again.
  journal += record(ids[0], "printed", unixNow()) + record(ids[0], "reported", unixNow());
  writeFile(shop.folder + "/jobs.journal", journal, 0600);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  stopAgent(agent);
  EXPECT_EQ(printer.printsOf(ids[0]), 0) << "printed again";
  EXPECT_TRUE(contains(shop.log(), "job " + std::to_string(ids[0]) + " was printed before: reporting it again"));
}

// 12. CUPS without job history forgets a completed job: it was printed, not failed.
void cupsWithoutJobHistoryReportsPrinted() {
  PrivateCups cups({.keepJobHistory = false});
  ASSERT_TRUE(cups.running()) << cups.error;
  CountingPrinter device;
  ASSERT_EQ(cups.addRawQueue("Counter", virtualPrinterPort(*device.printer)), "");
  Shop shop;
  int64_t p = shop.addPrinter("Counter", "usb");
  std::vector<int64_t> ids = shop.queue(1, p);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids, 90s));
  stopAgent(agent);
  EXPECT_EQ(shop.job(ids[0]).status, "printed") << shop.job(ids[0]).error;
  EXPECT_EQ(device.countedPrints(ids[0], 1), 1);
}

// 13. agent.log is rotated by size, and a server's long message is cut.
void logIsRotatedAndLongTextsCut() {
  Shop shop;
  writeFile(shop.folder + "/agent.log", std::string((1u << 20) - 100, 'o') + "\n");
  addStandinFault(*shop.server, {"long-message", 3, "poll", 0});
  Child agent = shop.start();
  ASSERT_TRUE(eventually(
      "three failed polls are logged",
      [&] {
        std::string log = shop.log();
        size_t n = 0;
        for (size_t at = log.find("poll: "); at != std::string::npos; at = log.find("poll: ", at + 1)) n++;
        return n >= 3;
      },
      [&] { return shop.log().substr(0, 3000); }));
  agent.stop();
  std::string log = shop.log();
  EXPECT_LT(log.size(), 20000u);
  EXPECT_TRUE(contains(log, "more bytes not logged)")) << log.substr(0, 3000);
  EXPECT_EQ(readFile(shop.folder + "/agent.log.1").size(), (1u << 20) - 99);
}

// A journal record's job and step as they are written.
std::string stepOf(int64_t job, const std::string& step) {
  return R"("job":)" + std::to_string(job) + R"(,"step":")" + step + "\"";
}

// 14. The power fails once the printer has confirmed a job of a backlog (its
// outcome not yet on disk): the restart finds that all its bytes went out and
// does not print it again.
void powerCutInABacklogDoesNotPrintAgain() {
  Shop shop(5s);  // the jobs waiting at the cut come back soon
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  std::vector<int64_t> ids = shop.queue(8);
  int64_t cut = ids[3];  // jobs wait behind it
  Child agent = shop.startWithPowerCut(stepOf(cut, "printed"));
  EXPECT_EQ(agent.waitExit(60s), 137) << shop.log();
  ASSERT_EQ(printer.countedPrints(cut, 1), 1);
  EXPECT_TRUE(contains(readFile(shop.folder + "/jobs.journal.before-cut"), stepOf(cut, "sent")));

  Child again = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  stopAgent(again);
  for (int64_t id : ids) {
    EXPECT_EQ(shop.job(id).status, "printed") << id;
    EXPECT_EQ(printer.countedPrints(id, 1), 1) << "job " << id << "\n" << shop.log();
  }
  EXPECT_TRUE(contains(shop.log(), "job " + std::to_string(cut) + " was printed, not confirmed")) << shop.log();
}

// 15. Hundreds of jobs for ever new printers that refuse connections, then
// one for a healthy printer: lanes are retired to make room as fast as the
// jobs fail, none waits out the server's lease, and the healthy one prints.
void manyFailingPrintersLeaveRoomForAHealthyOne() {
  Shop shop;
  std::vector<int64_t> ids;
  for (int i = 0; i < 400; ++i) {
    int64_t p = shop.addPrinter("127.0." + std::to_string(4 + i / 200) + "." + std::to_string(i % 200 + 1) + ":9",
                                "lan", false);
    std::vector<int64_t> one = shop.queue(1, p);
    ids.insert(ids.end(), one.begin(), one.end());
  }
  CountingPrinter healthy;
  int64_t healthyId = shop.addPrinter(healthy.address(), "lan", false);
  std::vector<int64_t> last = shop.queue(1, healthyId);
  ids.push_back(last[0]);
  Child agent = shop.start();
  // Well inside the server's lease of a minute: nothing may wait it out.
  ASSERT_TRUE(allReported(shop, ids, 50s));
  stopAgent(agent);
  EXPECT_EQ(healthy.countedPrints(last[0], 1), 1);
  EXPECT_EQ(shop.job(last[0]).status, "printed");
}

// 16. The agent's folder is renamed under the running agent: it says so once
// and ends the run with a failure, for the service manager to start it again.
void aMovedFolderEndsTheRun() {
  Shop shop;
  CountingPrinter printer;
  shop.addPrinter(printer.address());
  std::vector<int64_t> ids = shop.queue(1);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids));
  const std::string moved = shop.folder + "-moved";
  ASSERT_EQ(::rename(shop.folder.c_str(), moved.c_str()), 0);
  int status = agent.waitExit(60s);
  std::string log = readFile(moved + "/agent.log");
  ASSERT_EQ(::rename(moved.c_str(), shop.folder.c_str()), 0);
  EXPECT_EQ(status, 1) << log;
  const std::string line = "the agent's folder " + shop.folder + " was moved or deleted: stopping";
  size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged more than once";
}

// 17. A printer that has confirmed jobs and then hangs (its process stopped,
// its port still taking connections) gets nothing and fails the next receipt:
// it is never taken for a printer without a status channel and reported printed.
void aHungPrinterIsNotReportedPrinted() {
  Shop shop;
  ScratchDir jobs;
  LoggedProgram printer = startLogged({KASSORA_PRINTER_BIN, "--port", "0", "--dir", jobs.path}, jobs / "out.txt");
  ASSERT_TRUE(printer.firstLine && printer.firstLine->rfind("listening on ", 0) == 0);
  std::string address = printer.firstLine->substr(13);
  address = address.substr(0, address.find(' '));
  shop.addPrinter(address);
  std::vector<int64_t> first = shop.queue(1);
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, first));
  ASSERT_EQ(shop.job(first[0]).status, "printed");
  ASSERT_GT(printer.child.pid(), 0);
  ::kill(printer.child.pid(), SIGSTOP);
  std::vector<int64_t> second = shop.queue(1);
  bool reported = allReported(shop, second);
  ::kill(printer.child.pid(), SIGCONT);
  ASSERT_TRUE(reported);
  stopAgent(agent);
  EXPECT_EQ(shop.job(second[0]).status, "failed");
  EXPECT_EQ(shop.job(second[0]).error, "printer stopped answering (" + address + ")") << shop.log();
}

// 18. The paper runs out after the job's bytes are with the printer (which
// then also goes offline): the cause reported is the paper, not "offline".
void paperOutAfterTheBytesIsNotOffline() {
  Shop shop;
  CountingPrinter printer(PrinterMode::Print, /*linesPerSecond=*/2);  // the receipt takes seconds to print
  shop.addPrinter(printer.address());
  std::vector<int64_t> ids = shop.queue(1);
  Child agent = shop.start();
  ASSERT_TRUE(eventually(
      "every byte is with the printer", [&] { return contains(shop.journal(), stepOf(ids[0], "sent")); },
      [&] { return shop.journal(); }));
  setVirtualPrinterCondition(*printer.printer, PrinterCondition::PaperOut);
  ASSERT_TRUE(allReported(shop, ids));
  stopAgent(agent);
  EXPECT_EQ(shop.job(ids[0]).status, "failed");
  EXPECT_EQ(shop.job(ids[0]).error, "printer out of paper while printing (" + printer.address() + ")") << shop.log();
}

struct FaultScenario {
  const char* name;
  void (*run)();
};

void PrintTo(const FaultScenario& s, std::ostream* os) { *os << s.name; }

const FaultScenario kScenarios[] = {
    {"RePairingPrintsTheNewServersJobs", repairingPrintsTheNewServersJobs},
    {"CrashWhileConfirmingDoesNotPrintAgain", crashWhileConfirmingDoesNotPrintAgain},
    {"OneAgentPerFolderAndAStopFinishesTheJob", oneAgentPerFolderAndAStopFinishesTheJob},
    {"WrongTypedJournalLinesAreSkipped", wrongTypedJournalLinesAreSkipped},
    {"FullDiskFailsJobsUntilThereIsRoom", fullDiskFailsJobsUntilThereIsRoom},
    {"UnreadableJournalStopsTheAgent", unreadableJournalStopsTheAgent},
    {"SpecialFilesAreNotRead", specialFilesAreNotRead},
    {"UnreportedOutcomesDoNotHoldUpPrinting", unreportedOutcomesDoNotHoldUpPrinting},
    {"DeadPrinterBacklogDoesNotStarveOthers", deadPrinterBacklogDoesNotStarveOthers},
    {"LanesAreBoundedAndRetired", lanesAreBoundedAndRetired},
    {"FutureDatesDoNotDecideWhatIsForgotten", futureDatesDoNotDecideWhatIsForgotten},
    {"CupsWithoutJobHistoryReportsPrinted", cupsWithoutJobHistoryReportsPrinted},
    {"LogIsRotatedAndLongTextsCut", logIsRotatedAndLongTextsCut},
    {"PowerCutInABacklogDoesNotPrintAgain", powerCutInABacklogDoesNotPrintAgain},
    {"ManyFailingPrintersLeaveRoomForAHealthyOne", manyFailingPrintersLeaveRoomForAHealthyOne},
    {"AMovedFolderEndsTheRun", aMovedFolderEndsTheRun},
    {"AHungPrinterIsNotReportedPrinted", aHungPrinterIsNotReportedPrinted},
    {"PaperOutAfterTheBytesIsNotOffline", paperOutAfterTheBytesIsNotOffline},
};

class AgentFault : public testing::TestWithParam<FaultScenario> {};

TEST_P(AgentFault, IsHandled) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(ExactlyOnce, AgentFault, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<FaultScenario>& info) { return std::string(info.param.name); });

// kill -9 and power cuts at random moments over a backlog on a printer slow
// to confirm, jobs waiting behind the one printing: every job is reported,
// and none is printed again once the agent had written that all its bytes
// were out.
TEST(ExactlyOnceSoak, KillNineAndPowerCutLoop) {
  Shop shop(5s);  // what an ended agent had taken comes back soon
  CountingPrinter printer(PrinterMode::Print, /*linesPerSecond=*/20);
  shop.addPrinter(printer.address());
  std::vector<int64_t> ids = shop.queue(60);
  std::mt19937 random(22);
  const int kCuts = 16;
  std::map<int64_t, int> printsWhenSent;  // prints of a job when the journal first showed it sent
  const char* steps[] = {"sent", "sent", "printed"};
  std::string last;  // the journal after the previous kill
  static const std::regex lastRecord(R"re(("job":\d+,"step":"[a-z]+")[^\n]*\n$)re");
  const std::string beforeCut = shop.folder + "/jobs.journal.before-cut";
  for (int round = 0; round < kCuts && !shop.reported(ids); ++round) {
    std::string written;  // what the agent had written when it ended
    if (round % 2 == 1) {
      // The power fails at one of the next journal writes; what was not
      // synced is gone.
      ::unlink(beforeCut.c_str());
      Child agent = shop.startWithPowerCut("", 2 + static_cast<int>(random() % 24));
      // A cut that has not come within 20 s (the backlog is done): the
      // agent is stopped by the wait, its child record reaped.
      (void)agent.waitExit(20s);
      written = readFile(beforeCut);
      if (written.empty()) written = shop.journal();
    } else {
      Child agent = shop.start();
      // Killed in a random window of a job that this run took further: all
      // its bytes out and waiting for the printer's confirmation, or done.
      std::string step = std::string(R"("step":")") + steps[random() % 3] + "\"";
      (void)waitUntil(
          [&] {
            std::smatch m;
            std::string j = shop.journal();
            if (!std::regex_search(j, m, lastRecord)) return false;
            std::string record = m[1];
            return record.find(step) != std::string::npos && !contains(last, record);
          },
          5s);
      if (agent.pid() > 0) ::kill(agent.pid(), SIGKILL);  // never kill(-1)
      agent.waitExit(10s);
      written = shop.journal();
    }
    last = shop.journal();
    for (int64_t id : ids) {
      if (printsWhenSent.count(id) || !contains(written, stepOf(id, "sent"))) continue;
      // Its bytes were all written before the end: wait until the printer has them.
      ASSERT_TRUE(waitUntil([&] { return printer.printsOf(id) >= 1; }, 30s)) << id;
      printsWhenSent[id] = printer.printsOf(id);
    }
  }
  Child agent = shop.start();
  ASSERT_TRUE(allReported(shop, ids, 120s));
  stopAgent(agent);
  EXPECT_FALSE(printsWhenSent.empty());
  for (int64_t id : ids) {
    EXPECT_EQ(shop.job(id).status, "printed") << id;
    EXPECT_GE(printer.countedPrints(id, 1), 1) << id;
    if (printsWhenSent.count(id)) EXPECT_EQ(printer.printsOf(id), printsWhenSent[id]) << "job " << id << " printed again";
  }
}

}  // namespace

namespace {

// An upgrade renames a new program file over the polling agent's: the agent
// finishes the receipt printing, runs the new program in the same process
// with the folder's lock held throughout, and every job prints once.
// Removing the file (the package removed) stops it.
TEST(AgentUpgrade, ReplacedProgramRestartsItselfRemovedProgramStops) {
  CountingPrinter printer(PrinterMode::Print, 40);  // slow, so a job is printing at the upgrade
  Shop shop;
  int64_t printerId = shop.addPrinter(printer.address());
  const std::string program = shop.dir / "lib/kassora/kassora-print-agent";
  std::filesystem::create_directories(shop.dir / "lib/kassora");
  std::filesystem::copy_file(KASSORA_AGENT_BIN, program);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  Child agent({program, "--run", "--config", shop.cfg}, environmentWith({"KASSORA_PROGRAM_CHECK_MS=200"}),
              {.in = null, .out = null, .err = null});
  ::close(null);
  auto starts = [&] {
    size_t n = 0;
    for (size_t at = shop.log().find(": store "); at != std::string::npos; at = shop.log().find(": store ", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(eventually("the agent to start", [&] { return starts() == 1; }, [&] { return shop.log(); }));

  std::vector<int64_t> jobs = shop.queue(4, printerId);
  ASSERT_TRUE(eventually("a job to print", [&] { return printer.count() >= 1; }, [&] { return shop.log(); }));
  std::filesystem::copy_file(KASSORA_AGENT_BIN, program + ".dpkg-new");
  ASSERT_EQ(::rename((program + ".dpkg-new").c_str(), program.c_str()), 0);

  ASSERT_TRUE(eventually("the new program to run", [&] { return starts() == 2; }, [&] { return shop.log(); }, 120s));
  EXPECT_TRUE(contains(shop.log(), "the program file " + program + " was replaced (an upgrade)")) << shop.log();
  struct stat running {}, file {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(agent.pid()) + "/exe").c_str(), &running), 0) << "the same process";
  ASSERT_EQ(::stat(program.c_str(), &file), 0);
  EXPECT_EQ(running.st_ino, file.st_ino) << "the process runs the new file";
  EXPECT_FALSE(contains(shop.log(), "waiting for it to stop")) << "the lock stayed with the agent";

  std::vector<int64_t> later = shop.queue(2, printerId);
  jobs.insert(jobs.end(), later.begin(), later.end());
  ASSERT_TRUE(allReported(shop, jobs, 120s));
  for (int64_t job : jobs) EXPECT_EQ(printer.countedPrints(job, 1), 1) << "job " << job << "\n" << shop.log();

  ASSERT_EQ(::unlink(program.c_str()), 0);
  EXPECT_EQ(agent.waitExit(60s), 0);
  EXPECT_TRUE(contains(shop.log(), "the program file " + program + " was removed: stopping")) << shop.log();
}

// A receipt held for paper does not hold up the upgrade: the agent restarts
// at once, is offered the receipt again and holds it again, and it prints
// once when the paper is back.
TEST(AgentUpgrade, AHeldReceiptDoesNotHoldUpTheRestart) {
  CountingPrinter printer;
  setVirtualPrinterCondition(*printer.printer, PrinterCondition::PaperOut);
  Shop shop(3s);  // the server offers the held receipt again soon after the restart
  int64_t printerId = shop.addPrinter(printer.address());
  const std::string program = shop.dir / "bin/kassora-print-agent";
  std::filesystem::create_directories(shop.dir / "bin");
  std::filesystem::copy_file(KASSORA_AGENT_BIN, program);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  Child agent({program, "--run", "--config", shop.cfg}, environmentWith({"KASSORA_PROGRAM_CHECK_MS=200"}),
              {.in = null, .out = null, .err = null});
  ::close(null);
  std::vector<int64_t> jobs = shop.queue(1, printerId);
  ASSERT_TRUE(eventually("the receipt to be held", [&] { return contains(shop.log(), "out of paper"); },
                         [&] { return shop.log(); }));
  std::filesystem::copy_file(KASSORA_AGENT_BIN, program + ".new");
  ASSERT_EQ(::rename((program + ".new").c_str(), program.c_str()), 0);
  ASSERT_TRUE(eventually("the restart", [&] { return contains(shop.log(), "stopping between jobs"); },
                         [&] { return shop.log(); }, 60s));
  setVirtualPrinterCondition(*printer.printer, PrinterCondition::Ready);
  ASSERT_TRUE(allReported(shop, jobs, 120s));
  EXPECT_EQ(shop.job(jobs[0]).status, "printed") << jobsText(shop);
  EXPECT_EQ(printer.countedPrints(jobs[0], 1), 1) << shop.log();
}

}  // namespace
