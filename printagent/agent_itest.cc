// The agent program itself: its exit statuses, where its files go, and a
// configured station printing queued jobs end to end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "config.h"
#include "files.h"
#include "loopback_server.h"
#include "printer_status.h"
#include "private_cups.h"
#include "process.h"
#include "stray_agents.h"
#include "tcp_printer.h"
#include "version.h"
#include "wait.h"

namespace {

using namespace std::chrono_literals;

using AgentRun = ProgramRun;

// Starts `program` with `args`, extra environment (an empty value unsets)
// and `input` on standard input.
std::unique_ptr<RunningProgram> start(const std::string& program, const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env = {},
                                      const std::string& input = "") {
  std::vector<std::string> argv{program}, changes;
  argv.insert(argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : env) changes.push_back(k + "=" + v);
  return startProgram(argv, changes, input);
}

AgentRun finish(const std::unique_ptr<RunningProgram>& program) { return finishProgram(*program); }

AgentRun runAgent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
             const std::string& input = "", const std::string& program = KASSORA_AGENT_BIN) {
  return finish(start(program, args, env, input));
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

TEST(Agent, ExitStatusesAndOptionErrors) {
  ScratchDir dir;
  std::string cfg = dir / "config.json";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errPart;  // on standard error
  };
  const Case cases[] = {
      {{"-h"}, 0, "  -add-lan string\n"},
      {{"--help"}, 0, "Usage of "},
      {{"--config", cfg, "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"--config", cfg, "--paper", "wide"}, 2, "invalid value \"wide\" for flag -paper: parse error\n"},
      {{"--config"}, 2, "flag needs an argument: -config\n"},
      {{"--config", cfg, "--setup=maybe"}, 2, "invalid boolean value \"maybe\" for -setup"},
  };
  for (const Case& c : cases) {
    AgentRun r = runAgent(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_TRUE(contains(r.err, c.errPart)) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args.back();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.log"));
}

TEST(Agent, VersionComesFirstAndOpensNoLog) {
  ScratchDir dir;
  AgentRun r = runAgent({"--setup", "--version", "--config", dir / "config.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("Kassora Print Agent ") + kAgentVersion + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST(Agent, FatalErrorsAreLoggedWithStatus1) {
  ScratchDir dir;
  std::string cfg = dir / "config.json";
  AgentRun r = runAgent({"--config", cfg, "--test"});
  EXPECT_EQ(r.status, 1);
  std::string want = "not set up yet (open " + cfg + ": no such file or directory): run with --setup first\n";
  ASSERT_TRUE(std::regex_match(r.out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" +
                                                  std::regex_replace(want, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                     R"(\$&)")))) << r.out;
  EXPECT_EQ(readFile(dir / "agent.log"), r.out);  // the same line in the log file
  EXPECT_EQ(r.err, "");

  // An empty password line is fatal, whatever the action.
  r = runAgent({"--config", cfg, "--password-stdin", "--version=false"}, {}, "\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " --password-stdin: empty password\n")) << r.out;

  // Without a log file, log lines go to standard error and the action goes on.
  writeFile(dir / "a-file", "");
  r = runAgent({"--config", dir / "a-file/dir/config.json", "--test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "not set up yet (open ")) << r.err;
  EXPECT_TRUE(std::regex_match(r.err.substr(0, r.err.size() - 1), kLogLine)) << r.err;
}

// A memory figure ("VmHWM:" the peak, "VmRSS:" the current) of a running
// process in KiB, from the kernel's count for its current program (the test
// process it was forked from is not in it).
long memoryKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// The loop runs all day on every till: no answer may take more than a few
// times the 8 MiB that are read of it.
TEST(Agent, HostileAnswersCostAFewTimesTheBodyCapAtMost) {
#ifdef KASSORA_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory and quarantine make the figures meaningless";
#endif
  const size_t cap = 8 << 20;
  auto repeat = [&](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string body = head;
    while (body.size() + unit.size() + tail.size() <= cap) body += unit;
    return body + tail;
  };
  struct Case {
    const char* what;
    std::function<std::string()> body;
  };
  const Case cases[] = {
      {"deep nesting", [&] { return std::string(cap, '['); }},
      {"many numbers", [&] { return repeat(R"({"status":true,"data":[1)", ",1", "]}"); }},
      {"many objects", [&] { return repeat(R"({"status":true,"data":[{})", ",{}", "]}"); }},
      {"one long text", [&] { return repeat(R"({"status":true,"data":null,"pad":")", "x", "\"}"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = c.body();
    LoopbackServer srv([&](const SeenRequest&, httplib::Response& res) { replyJSON(res, body); });
    ScratchDir dir;
    ASSERT_EQ(saveConfig(dir / "config.json", Config{srv.url(), "tok", 3, "Till", "Shop", 1}), nullptr);
    auto agent = start(KASSORA_AGENT_BIN, {"--run", "--config", dir / "config.json"});
    // The second poll comes only after the first answer was read whole.
    bool polled = srv.waitFor([](const std::vector<SeenRequest>& seen) {
      return std::count_if(seen.begin(), seen.end(),
                           [](const SeenRequest& r) { return r.target.rfind("print/jobs/next", 0) == 0; }) >= 2;
    });
    const pid_t pid = agent->child.pid();
    long peak = memoryKiB(pid, "VmHWM:"), now = memoryKiB(pid, "VmRSS:");
    ::kill(pid, SIGTERM);
    finish(agent);
    ASSERT_TRUE(polled);
    EXPECT_GT(now, 0);
    // The program itself takes about 10 MiB of this.
    EXPECT_LT(peak * 1024, static_cast<long>(6 * cap)) << peak << " KiB at the peak";
    EXPECT_LT(now * 1024, static_cast<long>(2 * cap)) << now << " KiB kept after reading";
  }
}

TEST(Agent, PasswordFromStandardInputLosesOnlyItsLineEnd) {
  LoopbackServer srv([](const SeenRequest&, httplib::Response& res) {
    replyJSON(res, R"({"status":false,"message":"invalid credentials"})");
  });
  ScratchDir dir;
  AgentRun r = runAgent({"--config", dir / "config.json", "--setup", "--server", srv.url(), "--user", "ann",
                    "--station", "Till", "--password-stdin", "--run"},
                   {}, " p w \r\nsecond line\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "login failed: POST auth/login: HTTP 200: invalid credentials\n")) << r.out;
  std::vector<SeenRequest> seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);  // setup only: --run is not acted on
  EXPECT_EQ(seen[0].body, R"({"password":" p w ","username":"ann"})");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST(Agent, DefaultConfigurationPlace) {
  ScratchDir dir;
  std::string home = dir / "home";
  ::mkdir(home.c_str(), 0755);

  // A writable program folder outside a bundle holds config.json and agent.log.
  std::string plain = dir / "bin";
  std::filesystem::create_directories(plain);
  std::filesystem::copy_file(KASSORA_AGENT_BIN, plain + "/kassora-print-agent");
  AgentRun r = runAgent({"--test"}, {{"HOME", home}}, "", plain + "/kassora-print-agent");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "(open " + plain + "/config.json: no such file")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(plain + "/agent.log"));
  EXPECT_FALSE(std::filesystem::exists(plain + "/.write_test"));

#if !defined(__APPLE__)
  // An installed agent (the install layout's lib/kassora) keeps nothing beside
  // itself, even where it may write: its files go to the per-user folder.
  std::string installed = dir / "prefix/lib/kassora";
  std::filesystem::create_directories(installed);
  std::filesystem::copy_file(KASSORA_AGENT_BIN, installed + "/kassora-print-agent");
  r = runAgent({"--test"}, {{"HOME", home}, {"XDG_DATA_HOME", ""}}, "", installed + "/kassora-print-agent");
  EXPECT_TRUE(contains(r.out, "(open " + home + "/.local/share/kassora/config.json: no such file")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(installed + "/agent.log"));
  EXPECT_FALSE(std::filesystem::exists(installed + "/.write_test"));
  std::filesystem::remove_all(home + "/.local");
#endif

  // Inside an application bundle the per-user folder is used, writable or not:
  // the XDG data folder on Linux, Library/Application Support on macOS.
  std::string bundle = dir / "Tillwise.app/Contents/MacOS";
  std::filesystem::create_directories(bundle);
  std::filesystem::copy_file(KASSORA_AGENT_BIN, bundle + "/kassora-print-agent");
#if defined(__APPLE__)
  std::string data = home + "/Library/Application Support/Kassora";
#else
  std::string data = home + "/.local/share/kassora";
#endif
  std::map<std::string, std::string> env = {{"HOME", home}, {"XDG_DATA_HOME", ""}};
  r = runAgent({"--test"}, env, "", bundle + "/kassora-print-agent");
  EXPECT_TRUE(contains(r.out, "(open " + data + "/config.json: no such file")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(data + "/agent.log"));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(bundle + "/agent.log"));

  // The commands that only read leave no trace: no folder, no log, nothing
  // beside the program either.
  std::filesystem::remove_all(home);
  ::mkdir(home.c_str(), 0755);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--status"}, {"--status", "--json"}, {"--recent"}, {"--recent", "--json"}}) {
    for (const std::string& program : {bundle + "/kassora-print-agent", plain + "/kassora-print-agent"}) {
      std::filesystem::remove(plain + "/agent.log");
      std::map<std::string, std::string> readEnv = env;
      readEnv["PATH"] = "/nonexistent";  // no service manager to ask either
      r = runAgent(args, readEnv, "", program);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out;
      EXPECT_TRUE(std::filesystem::is_empty(home)) << args[0] << " made files in the home folder";
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(plain), {}), 1) << args[0] << " wrote beside " << program;
    }
  }
  r = runAgent({"--version"}, env, "", bundle + "/kassora-print-agent");
  EXPECT_EQ(r.out, std::string("Kassora Print Agent ") + kAgentVersion + "\n");

#if !defined(__APPLE__)
  // An absolute XDG_DATA_HOME moves it, as it does for the shell.
  std::string xdg = dir / "xdg";
  r = runAgent({"--test"}, {{"HOME", home}, {"XDG_DATA_HOME", xdg}}, "", bundle + "/kassora-print-agent");
  EXPECT_TRUE(contains(r.out, "(open " + xdg + "/kassora/config.json: no such file")) << r.out;
#endif
}

TEST(StrayAgents, CommandLinesThatPoll) {
  using namespace std::string_literals;
  struct Case {
    std::string cmdline;
    bool isAgent, polls;
    std::string config;
  };
  const Case cases[] = {
      {"/h/.local/share/kassora/kassora-print-agent\0--run\0--config\0/h/c.json"s, true, true, "/h/c.json"},
      {"kassora-print-agent\0-run\0-config=rel/c.json"s, true, true, "rel/c.json"},
      {"/usr/lib/kassora/kassora-print-agent\0--status\0--config\0/h/c.json"s, true, false, "/h/c.json"},
      {"/usr/bin/vi\0--run\0--config\0/h/c.json"s, false, true, "/h/c.json"},
      {"/x/kassora-print-agent.new\0--run"s, false, true, ""},
      {""s, false, false, ""},
  };
  for (const Case& c : cases) {
    AgentCommand cmd = agentCommand(c.cmdline);
    EXPECT_EQ(cmd.isAgent, c.isAgent) << c.cmdline;
    EXPECT_EQ(cmd.polls, c.polls) << c.cmdline;
    EXPECT_EQ(cmd.config, c.config) << c.cmdline;
  }
}

// An agent of a build before the folder lock, still polling the folder (a
// copy in the home folder after an upgrade), is stopped by the agent that
// takes the lock; one that waits for the lock, a command and another
// folder's agent are left alone.
TEST(StrayAgents, TheLockHolderStopsThoseOfItsFolder) {
  ScratchDir dir;
  std::string cfg = dir / "config.json";
  Config c;
  c.server = "http://127.0.0.1:1";
  c.token = "tok";
  c.stationID = 5;
  ASSERT_EQ(saveConfig(cfg, c), nullptr);
  ScratchDir other;
  // A process whose command line reads "PROGRAM ARGS..." and that takes no lock.
  auto pretend = [&](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/bash", "-c", "exec -a \"$0\" /bin/bash -c 'sleep 300; :' \"$@\"", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv);
  };
  // An old copy keeping its files beside itself: a shell under the agent's name.
  std::filesystem::copy_file("/bin/bash", dir / "kassora-print-agent");
  auto oldCopy = std::make_unique<Child>(std::vector<std::string>{dir / "kassora-print-agent", "-c", "sleep 300; :", "--run"});
  auto oldUnit = pretend("/x/kassora-print-agent", {"--run", "--config", cfg});
  auto command = pretend("/x/kassora-print-agent", {"--status", "--config", cfg});
  auto elsewhere = pretend("/x/kassora-print-agent", {"--run", "--config", other / "config.json"});
  ASSERT_TRUE(waitUntil([&] { return strayAgents(cfg).size() == 2; }, std::chrono::seconds(30)));

  Child agent({KASSORA_AGENT_BIN, "--run", "--config", cfg});
  for (auto* stray : {oldCopy.get(), oldUnit.get()}) {
    std::optional<int> ended = stray->waitStatus(std::chrono::seconds(30));
    EXPECT_TRUE(ended && WIFSIGNALED(*ended)) << "a stray agent was not stopped";
  }
  EXPECT_TRUE(waitUntil([&] { return strayAgents(cfg).empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(contains(readFile(dir / "agent.log"), " without its lock (process ")) << readFile(dir / "agent.log");
  // A second agent of this build opens the lock and waits: not a stray.
  Child waiting({KASSORA_AGENT_BIN, "--run", "--config", cfg}, environmentWith({"KASSORA_LOCK_WAIT_SECONDS=60"}));
  ASSERT_TRUE(waitUntil([&] { return contains(readFile(dir / "agent.log"), "waiting for it to stop"); },
                        std::chrono::seconds(30)));
  EXPECT_TRUE(strayAgents(cfg).empty());
  EXPECT_FALSE(command->waitStatus(std::chrono::milliseconds(0))) << "a command was stopped";
  EXPECT_FALSE(elsewhere->waitStatus(std::chrono::milliseconds(0))) << "another folder's agent was stopped";
}

TEST(Agent, FirstActionInTheOrderWins) {
  LoopbackServer srv([](const SeenRequest& r, httplib::Response& res) {
    if (r.method == "POST" && r.target == "print/printers") {
      auto req = nlohmann::json::parse(r.body);
      req["id"] = 4;
      return replyJSON(res, R"({"status":true,"data":)" + req.dump() + "}");
    }
    replyJSON(res, R"({"status":true,"data":[]})");
  });
  ScratchDir dir;
  std::string cfg = dir / "config.json";
  ASSERT_EQ(saveConfig(cfg, Config{srv.url(), "tok", 5, "Till", "Shop", 2}), nullptr);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string requests;  // "METHOD target body" of each request, one per line
  };
  const Case cases[] = {
      {{"--list-printers", "--add-lan", "10.0.0.5", "--test", "--run"}, 0, "GET print/printers?station_id=5 \n"},
      {{"--add-printer", "Q", "--add-lan", "10.0.0.5:9101", "--station", "Front", "--test"}, 0,
       "POST print/printers {\"address\":\"10.0.0.5:9101\",\"auto_print\":false,\"is_default\":false,"
       "\"name\":\"Front\",\"paper_mm\":80,\"station_id\":5,\"type\":\"lan\"}\n"},
      {{"--add-printer", "Q", "--name", "Back", "--station", "Front", "--auto", "--paper", "58"}, 0,
       "POST print/printers {\"address\":\"Q\",\"auto_print\":true,\"is_default\":false,"
       "\"name\":\"Back\",\"paper_mm\":58,\"station_id\":5,\"type\":\"windows\"}\n"},
      {{"--test", "--install-service", "--run"}, 0, "GET print/printers?station_id=5 \n"},
      {{"--install-service", "--uninstall-service", "--run"}, 1, ""},
      {{"--uninstall-service", "--uninstall-startup"}, 1, ""},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--config", cfg});
    AgentRun r = finish(start(KASSORA_AGENT_BIN, args));
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.out << r.err;
    std::vector<SeenRequest> seen = srv.seen();
    std::string got;
    for (size_t i = before; i < seen.size(); i++) got += seen[i].method + " " + seen[i].target + " " + seen[i].body + "\n";
    before = seen.size();
    EXPECT_EQ(got, c.requests) << c.args[0] << " " << c.args[1];
  }
}

// A server with a queue of jobs for station 5; reports are recorded.
struct JobServer {
  std::mutex mu;
  std::vector<std::string> jobs;  // data members of the queued jobs
  LoopbackServer srv;
  JobServer() {
    srv.setHandler([this](const SeenRequest& r, httplib::Response& res) {
      if (r.authorization != "Bearer tok-5") return replyJSON(res, "{}", 401);
      std::lock_guard<std::mutex> lock(mu);
      if (r.target == "print/jobs/next?station_id=5" && !jobs.empty()) {
        replyJSON(res, R"({"status":true,"data":)" + jobs.front() + "}");
        jobs.erase(jobs.begin());
        return;
      }
      replyJSON(res, R"({"status":true,"data":null})");
    });
  }
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const SeenRequest& r : srv.seen()) {
      if (r.target.find("/done") != std::string::npos) out.push_back(r.target + " " + r.body);
    }
    // Printers work side by side, so reports come in any order.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Agent, ConfiguredStationPrintsQueuedJobsEndToEnd) {
  PrivateCups cups;
  ASSERT_TRUE(cups.running()) << cups.error;
  TcpPrinter lan, cupsDevice;
  ASSERT_EQ(cups.addRawQueue("Counter", cupsDevice.port), "");

  JobServer server;
  server.jobs = {
      R"({"job_id":1,"source":"invoice","ref_id":1001,"escpos_base64":"G0BJbnZvaWNlIDEwMDEKHVZBAw==",
          "printer":{"id":1,"name":"Front","type":"lan","address":")" + lan.address() + R"("}})",
      R"({"job_id":2,"source":"invoice","ref_id":null,"escpos_base64":"AAH/","printer":{"id":2,"name":"Back","type":"windows","address":"Counter"}})",
      R"({"job_id":3,"source":"test","ref_id":7,"escpos_base64":"@@@=","printer":{"id":1,"name":"Front","type":"lan","address":")" +
          lan.address() + R"("}})",
  };
  ScratchDir dir;
  std::string cfg = dir / "config.json";
  ASSERT_EQ(saveConfig(cfg, Config{server.srv.url(), "tok-5", 5, "Till 5", "Corner", 2}), nullptr);

  auto agent = start(KASSORA_AGENT_BIN, {"--run", "--config", cfg}, {{"TMPDIR", dir.path}});
  bool reported = server.srv.waitFor(
      [](const std::vector<SeenRequest>& seen) {
        return std::count_if(seen.begin(), seen.end(), [](const SeenRequest& r) {
                 return r.target.find("/done") != std::string::npos;
               }) >= 3;
      },
      90s);
  ::kill(agent->child.pid(), SIGTERM);
  AgentRun run = finish(agent);
  ASSERT_TRUE(reported) << run.out << run.err;

  ASSERT_TRUE(lan.waitJobs(1));
  // The printer answers no status request, so it gets the job after one.
  EXPECT_EQ(lan.received()[0], kStatusRequest + "\x1b@Invoice 1001\n\x1dV\x41\x03");
  ASSERT_TRUE(cupsDevice.waitJobs(1, 60s));
  EXPECT_EQ(cupsDevice.received()[0], std::string("\x00\x01\xff", 3));
  EXPECT_EQ(lan.received().size(), 1u);  // the bad job never reached the printer

  // Each printer reports when it is done: one printer's jobs in order, the
  // other's whenever its queue finishes.
  std::vector<std::string> reports = server.reports();
  auto at = [&](const std::string& prefix) {
    return std::find_if(reports.begin(), reports.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
  };
  EXPECT_LT(at("print/jobs/1/"), at("print/jobs/3/"));
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{
                                  R"(print/jobs/1/done {"error":"","status":"printed"})",
                                  R"(print/jobs/2/done {"error":"","status":"printed"})",
                                  R"(print/jobs/3/done {"error":"illegal base64 data at input byte 0","status":"failed"})",
                              }));
  std::string log = readFile(dir / "agent.log");
  EXPECT_TRUE(contains(log, std::string(" Kassora Print Agent ") + kAgentVersion +
                                ": store \"Corner\", station #5 (Till 5), server " + server.srv.url() + "\n"));
  EXPECT_TRUE(contains(log, " job 1 (invoice 1001) printed on \"Front\" (19 bytes)\n")) << log;
  EXPECT_TRUE(contains(log, " job 2 (invoice -) printed on \"Back\" (3 bytes)\n")) << log;
  EXPECT_TRUE(contains(log, " job 3 (test 7) on \"Front\" FAILED: illegal base64 data at input byte 0\n")) << log;
  EXPECT_EQ(run.out, log);  // log lines go to standard output too
  // Heartbeat first.
  EXPECT_EQ(server.srv.seen().front().target, "print/stations/5/ping");
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    EXPECT_EQ(e.path().filename().string().rfind("kassora-", 0), std::string::npos) << e.path();
  }
}

}  // namespace

namespace {

// The agent is killed after printing, before the server took its report; the
// server offers the job again. The restarted agent reports it from its
// journal and does not print it a second time.
TEST(Agent, KilledBeforeItsReportWasTakenPrintsTheJobOnce) {
  TcpPrinter lan;
  std::atomic<bool> acceptReports{false};
  const std::string job = R"({"job_id":41,"source":"invoice","ref_id":41,"escpos_base64":"SGk=",
      "printer":{"id":1,"name":"Front","type":"lan","address":")" + lan.address() + R"("}})";
  LoopbackServer srv([&](const SeenRequest& r, httplib::Response& res) {
    if (r.target.find("/done") != std::string::npos) {
      if (!acceptReports) return replyJSON(res, R"({"status":false,"message":"down"})", 503);
      return replyJSON(res, R"({"status":true})");
    }
    // The job stays on offer until its outcome is taken, as after a lease.
    if (r.target.rfind("print/jobs/next", 0) == 0 && !acceptReports) {
      return replyJSON(res, R"({"status":true,"data":)" + job + "}");
    }
    replyJSON(res, R"({"status":true,"data":null})");
  });
  auto reports = [](const std::vector<SeenRequest>& seen) {
    return std::count_if(seen.begin(), seen.end(),
                         [](const SeenRequest& r) { return r.target == "print/jobs/41/done"; });
  };
  ScratchDir dir;
  std::string cfg = dir / "config.json";
  ASSERT_EQ(saveConfig(cfg, Config{srv.url(), "tok-5", 5, "Till 5", "Corner", 1}), nullptr);

  auto first = start(KASSORA_AGENT_BIN, {"--run", "--config", cfg});
  ASSERT_TRUE(lan.waitJobs(1));
  // Reported, refused, and offered again at least once while it runs.
  ASSERT_TRUE(srv.waitFor([&](const std::vector<SeenRequest>& seen) { return reports(seen) >= 2; }, 60s));
  // The offer again is logged by the loop, the refused report by the reporter.
  ASSERT_TRUE(eventually("the offer again logged", [&] {
    std::string log = readFile(dir / "agent.log");
    return contains(log, " job 41 was printed before: reporting it again\n") && contains(log, "HTTP 503: down\n");
  }, [&] { return readFile(dir / "agent.log"); }));
  ::kill(first->child.pid(), SIGKILL);
  AgentRun killed = finish(first);

  acceptReports = true;
  size_t before = reports(srv.seen());
  auto second = start(KASSORA_AGENT_BIN, {"--run", "--config", cfg});
  bool reported = srv.waitFor([&](const std::vector<SeenRequest>& seen) { return reports(seen) > before; }, 60s);
  ::kill(second->child.pid(), SIGTERM);
  AgentRun run = finish(second);
  ASSERT_TRUE(reported) << run.out << run.err;

  EXPECT_EQ(lan.received().size(), 1u) << "printed twice";
  std::string log = readFile(dir / "agent.log");
  EXPECT_TRUE(contains(log, " job 41 was printed before: reporting it again\n")) << killed.out << log;
  EXPECT_TRUE(contains(log, " report printed for job 41: POST print/jobs/41/done: HTTP 503: down\n")) << log;
  std::vector<SeenRequest> seen = srv.seen();
  auto last = std::find_if(seen.rbegin(), seen.rend(),
                           [](const SeenRequest& r) { return r.target == "print/jobs/41/done"; });
  ASSERT_NE(last, seen.rend());
  EXPECT_EQ(last->body, R"({"error":"","status":"printed"})");
}

}  // namespace
