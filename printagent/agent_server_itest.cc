// The server a shop really reaches, on loopback: a token the server revokes,
// a station it deleted, a Wi-Fi login page, a redirect to one, too many
// requests, a hung server; what the agent then records for the shell
// (status.json's "server"), reports, logs and says when pairing, and how it
// drains a backlog on a server that leases nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_rig.h"
#include "child.h"
#include "config.h"
#include "files.h"
#include "journal.h"
#include "tls_servers.h"
#include "wait.h"

using namespace std::chrono_literals;
using std::chrono::seconds;

namespace {

const std::string kAgent = KASSORA_AGENT_BIN;

nlohmann::json statusFile(const ScratchDir& dir) {
  nlohmann::json j = nlohmann::json::parse(readFile(dir / "status.json"), nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

std::string serverState(const ScratchDir& dir) {
  nlohmann::json j = statusFile(dir);
  return j.contains("server") ? j["server"].value("state", "") : "";
}

seconds total(const std::vector<seconds>& pauses) {
  seconds sum{0};
  for (seconds p : pauses) sum += p;
  return sum;
}

// The configuration setup writes when the PC is paired again: the server
// revokes the old token at the new login.
Config pairedAgain(Rig& rig) {
  revokeStandinTokens(*rig.server);
  Result<LoginResult> login = newAPI(rig.station.cfg.server, "").login("demo", "demo123");
  EXPECT_TRUE(login.ok()) << errorText(login.err);
  Config repaired = rig.station.cfg;
  repaired.token = login.value.token;
  return repaired;
}

// Runs the loop on real time on a thread of the test until `done` holds.
void runUntil(Rig& rig, const std::string& what, const std::function<bool()>& done) {
  StopSignal stop;
  TestThread loop("the agent's loop", [&] { runStationLoop(rig.station, stop, {}); });
  EXPECT_TRUE(eventually(what, done, [&] { return std::string("not yet"); }, 90s));
  stop.give();
  loop.finish(30s);
}

}  // namespace

TEST(AgentServer, StatusFileSaysHowTheAgentStandsWithItsServer) {
  struct Row {
    StandinFault fault;
    seconds runFor;     // of the loop's clock
    std::string state;  // status.json's server.state afterwards
    std::string error;  // the start of server.error
  };
  const Row rows[] = {
      {{"401", 1000, "api", 0}, 1s, "token_rejected", "unauthorized (login again with --setup)"},
      {{"404", 1000, "api", 0}, 1s, "station_gone", "GET print/jobs/next"},
      {{"portal", 1000, "api", 0}, 1s, "not_print_service", "GET print/jobs/next"},
      {{"redirect", 1000, "api", 0}, 1s, "not_print_service", "Get \"http://127.0.0.1:"},
      // Failures that may pass say nothing new for a few minutes...
      {{"429", 1000, "api", 0}, 60s, "working", "GET print/jobs/next"},
      {{"500", 1000, "api", 0}, 60s, "working", "GET print/jobs/next"},
      // ...then that the server cannot be reached.
      {{"500", 1000, "api", 0}, 240s, "unreachable", "GET print/jobs/next"},
      {{"stall", 1000, "api", 2000}, 240s, "unreachable", "Get \"http://127.0.0.1:"},
      // Once it answers again, it works again.
      {{"401", 3, "api", 0}, 300s, "working", "unauthorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault.kind + " for " + std::to_string(row.runFor.count()) + " s");
    Rig rig;
    ScratchDir dir;
    rig.station.configPath = dir / "config.json";
    rig.station.api.timeout = 500ms;  // a hung server costs the test half a second per request
    // The first request works, so each row also shows the change.
    addStandinFault(*rig.server, {"stall", 1, "api", 0});
    addStandinFault(*rig.server, row.fault);
    auto pauses = runLoop(rig, [&](const std::vector<seconds>& p) { return total(p) >= row.runFor; });
    nlohmann::json server = statusFile(dir)["server"];
    EXPECT_EQ(server.value("state", ""), row.state) << server.dump();
    std::string error = server.value("error", "");
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(server.value("since", "").empty());
  }
}

TEST(AgentServer, TheStandingChangeIsLoggedOnceInPlainWords) {
  Rig rig;
  ScratchDir dir;
  rig.station.configPath = dir / "config.json";
  addStandinFault(*rig.server, {"portal", 6, "api", 0});
  (void)runLoop(rig, [&](const std::vector<seconds>& p) { return p.size() >= 6; });
  EXPECT_EQ(rig.logLines("server: a page that is not the print service answers").size(), 1u);
  EXPECT_EQ(rig.logLines("server: working").size(), 1u);
  // The page's lines are one line of the log each time it is named.
  for (const std::string& line : rig.logLines("poll: ")) {
    EXPECT_NE(line.find("bad response: <!DOCTYPE html> <html><head><title>Guest Wi-Fi</title></head> <body>"),
              std::string::npos)
        << line;
  }
}

TEST(AgentServer, AReportIsTakenOnlyByTheSuccessEnvelope) {
  Rig rig;
  ScratchDir dir;
  rig.station.configPath = dir / "config.json";
  rig.station.cfg.pollSeconds = 1;
  std::vector<int64_t> ids = queueStandinJobs(*rig.server, {}).job_ids;
  ASSERT_EQ(ids.size(), 1u);
  // A Wi-Fi login page with HTTP 200, a redirect to one, too many requests.
  addStandinFault(*rig.server, {"portal", 1, "done", 0});
  addStandinFault(*rig.server, {"redirect", 1, "done", 0});
  addStandinFault(*rig.server, {"429", 1, "done", 0});
  runUntil(rig, "the report to be taken", [&] { return standinJobs(*rig.server)[0].reports == 1; });
  EXPECT_EQ(rig.logLines("report printed for job " + std::to_string(ids[0]) + ": ").size(), 3u);
  EXPECT_EQ(standinJobs(*rig.server)[0].status, "printed");
  EXPECT_EQ(rig.waitPrinted(1), 1u);
  EXPECT_TRUE(readJournal(dir / "jobs.journal")[ids[0]].reported);
}

TEST(AgentServer, AReportNotTakenWaitsInTheJournalForTheNextRun) {
  Rig rig;
  ScratchDir dir;
  rig.station.configPath = dir / "config.json";
  std::vector<int64_t> ids = queueStandinJobs(*rig.server, {}).job_ids;
  addStandinFault(*rig.server, {"portal", 1000, "done", 0});
  runUntil(rig, "a report the portal answered", [&] {
    return !rig.logLines("report printed for job " + std::to_string(ids[0]) + ": ").empty();
  });
  std::map<int64_t, JournalEntry> journal = readJournal(dir / "jobs.journal");
  EXPECT_EQ(journal[ids[0]].state, JobStep::Printed);
  EXPECT_FALSE(journal[ids[0]].reported);

  clearStandinFaults(*rig.server);
  runUntil(rig, "the next run to report it", [&] { return standinJobs(*rig.server)[0].reports == 1; });
  EXPECT_EQ(rig.waitPrinted(1), 1u) << "printed once";
}

TEST(AgentServer, AStopEndsARequestThatWaitsOnAHungServer) {
  Rig rig;
  addStandinFault(*rig.server, {"stall", 1, "api", 25000});  // the first heartbeat hangs
  StopSignal stop;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  TestThread loop("the agent's loop", [&] {
    runStationLoop(rig.station, stop, {});
    *stopped = true;
  });
  ASSERT_TRUE(eventually("the heartbeat to hang", [&] { return standinStats(*rig.server).faults_served == 1; },
                         [] { return std::string("no request yet"); }));
  auto at = std::chrono::steady_clock::now();
  stop.give();
  ASSERT_TRUE(waitUntil([&] { return stopped->load(); }, 60s));
  // The request would have waited its 20 s, and the poll 20 s more.
  EXPECT_LT(std::chrono::steady_clock::now() - at, 10s);
  EXPECT_EQ(standinStats(*rig.server).polls, 0) << "no poll after the stop";
}

TEST(AgentServer, ANewTokenInTheConfigurationIsTakenWithoutARestart) {
  Rig rig;
  ScratchDir dir;
  rig.station.configPath = dir / "config.json";
  ASSERT_FALSE(saveConfig(rig.station.configPath, rig.station.cfg));
  ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
  // Pairing again: the server revokes the old token at the new login...
  Config repaired = pairedAgain(rig);

  // ...and setup writes the new one while the agent waits after a rejection.
  bool written = false;
  auto pauses = runLoop(rig, [&](const std::vector<seconds>&) {
    if (!written) written = !saveConfig(rig.station.configPath, repaired);
    return rig.waitPrinted(0) >= 1 && standinJobs(*rig.server)[0].reports == 1;
  });
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses[0], 60s);
  EXPECT_EQ(rig.logLines("the configuration holds a new token: using it").size(), 1u);
  EXPECT_EQ(standinJobs(*rig.server)[0].status, "printed");
}

TEST(AgentServer, ARejectedTokenSendsTheAgentToTheConfigurationBeforeItWaits) {
  Rig rig;
  ScratchDir dir;
  rig.station.configPath = dir / "config.json";
  Config repaired = pairedAgain(rig);
  // Setup wrote the file already; the loop still holds the old token.
  ASSERT_FALSE(saveConfig(rig.station.configPath, repaired));
  ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
  auto pauses = runLoop(rig, [&](const std::vector<seconds>&) {
    return standinJobs(*rig.server)[0].reports == 1;
  });
  for (seconds p : pauses) EXPECT_NE(p, 60s) << "no wait after the rejected token";
  EXPECT_TRUE(rig.logLines("token rejected").empty());
  EXPECT_EQ(rig.waitPrinted(1), 1u);
}

TEST(AgentServer, ABacklogDrainsOnAServerWithoutLeases) {
  StandinOptions noLease;
  noLease.no_lease = true;
  Rig rig(PrinterMode::Print, PrinterCondition::Ready, noLease);
  rig.station.cfg.pollSeconds = 2;
  StandinJobRequest req;
  req.count = 20;
  ASSERT_EQ(queueStandinJobs(*rig.server, req).job_ids.size(), 20u);
  auto at = std::chrono::steady_clock::now();
  runUntil(rig, "the backlog to drain", [&] {
    for (const StandinJob& j : standinJobs(*rig.server)) {
      if (j.reports == 0) return false;
    }
    return true;
  });
  // A poll interval per job would take 40 s.
  EXPECT_LT(std::chrono::steady_clock::now() - at, 20s);
  for (const StandinJob& j : standinJobs(*rig.server)) EXPECT_EQ(j.reports, 1) << j.job_id;
  EXPECT_EQ(rig.waitPrinted(20), 20u);
}

TEST(AgentServer, PairingSaysWhatAnswersInsteadOfTheServer) {
  struct Row {
    std::optional<StandinFault> fault;
    std::string password;
    std::string says;  // in the error line
  };
  const Row rows[] = {
      {StandinFault{"portal", 5, "all", 0}, "demo123", "answers with a page that is not the Tillwise print service"},
      {StandinFault{"redirect", 5, "all", 0}, "demo123", "answers with a page that is not the Tillwise print service"},
      {StandinFault{"html", 5, "all", 0}, "demo123", "login failed: POST auth/login: HTTP 502, bad response: <html><head><title>502 Bad Gateway</title></head><body>"},
      {std::nullopt, "wrong", "login failed: POST auth/login: HTTP 200: Invalid username or password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    Rig rig;
    ScratchDir dir;
    if (row.fault) addStandinFault(*rig.server, *row.fault);
    ProgramRun run = runProgram(kAgent, {"--setup", "--server", rig.station.cfg.server, "--user", "demo",
                                         "--password-stdin", "--station", "T", "--config", dir / "config.json"},
                                {{"HOME", dir.path}}, row.password + "\n");
    EXPECT_EQ(run.status, 1);
    std::string all = run.out + run.err;
    EXPECT_NE(all.find(row.says), std::string::npos) << all;
    // One line: the window shows its last.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    // Only the server's own refusal reads as a wrong password.
    if (row.says.find("print service") != std::string::npos) EXPECT_EQ(all.find("login failed"), std::string::npos) << all;
  }
}

TEST(AgentServer, PlainHttpToAnotherComputerIsRefusedBeforeThePasswordGoesOut) {
  ScratchDir dir;
  ProgramRun run = runProgram(kAgent, {"--setup", "--server", "http://pos.example:8080", "--user", "demo",
                                       "--password-stdin", "--station", "T", "--config", dir / "config.json"},
                              {{"HOME", dir.path}}, "demo123\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE((run.out + run.err).find("plain http to pos.example refused: the password and the token would cross the "
                                     "network unencrypted; use https://"),
            std::string::npos)
      << run.out << run.err;
  EXPECT_NE(access((dir / "config.json").c_str(), F_OK), 0);
}

namespace {

// Sets environment variables for the scope of a test (the agent's client
// reads them in this process) and restores them after.
struct ScopedEnv {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
};

// The rig's station, served through `url` (nginx in front of the stand-in).
void serveThrough(Rig& rig, const std::string& url) {
  rig.station.cfg.server = url;
  rig.station.api = newAPI(url, rig.station.cfg.token);
}

}  // namespace

TEST(AgentServer, CertificatesAsTheShopMeetsThem) {
  ScratchDir certDir;
  TestCertificates certs = makeTestCertificates(certDir.path);
  struct Row {
    std::string cert;
    bool trusted;
    std::string state;
  };
  const Row rows[] = {
      {"valid", true, "working"},
      {"expired", true, "clock_wrong"},
      {"future", true, "clock_wrong"},
      {"valid", false, "certificate_untrusted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cert + (row.trusted ? "" : ", CA not trusted"));
    Rig rig;
    ScratchDir dir;
    ScopedEnv env;
    env.set("SSL_CERT_FILE", row.trusted ? std::optional<std::string>(certs.ca()) : std::nullopt);
    LoopbackDaemon nginx =
        startNginx(dir.path, "127.0.0.1", certs.cert(row.cert), certs.key(row.cert), standinUrl(*rig.server));
    serveThrough(rig, nginx.url("https"));
    rig.station.configPath = dir / "config.json";
    ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
    (void)runLoop(rig, [&](const std::vector<seconds>& p) { return p.size() >= 3; });
    EXPECT_EQ(serverState(dir), row.state) << statusFile(dir).dump();
    // Through TLS, HTTP/2 and gzip the job prints; never past a certificate.
    EXPECT_EQ(standinJobs(*rig.server)[0].status != "queued", row.state == "working");
    if (row.state == "working") {
      EXPECT_EQ(rig.waitPrinted(1), 1u);
      EXPECT_NE(readFile(dir / "nginx-access.log").find("HTTP/2.0"), std::string::npos);
    }
  }
}

TEST(AgentServer, TheDesktopsProxyCarriesEveryRequest) {
  ScratchDir certDir;
  TestCertificates certs = makeTestCertificates(certDir.path);
  struct Row {
    std::string how;
    bool viaProxy;
  };
  const Row rows[] = {{"gnome", true}, {"environment", true}, {"no_proxy=*", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    Rig rig;
    ScratchDir dir, proxyDir;
    LoopbackDaemon proxy = startTinyproxy(proxyDir.path);
    // Not 127.0.0.1, which never goes through a proxy.
    LoopbackDaemon nginx =
        startNginx(dir.path, "127.0.0.2", certs.cert("valid"), certs.key("valid"), standinUrl(*rig.server));
    ScopedEnv env;
    env.set("SSL_CERT_FILE", certs.ca());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
      env.set(name, std::nullopt);
    }
    if (row.how == "gnome") {
      // GNOME's proxy settings as the desktop keeps them (GSettings), read by libproxy.
      writeFile(dir / "xdg/glib-2.0/settings/keyfile",
                "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n[system/proxy/https]\n"
                "host='127.0.0.1'\nport=" + std::to_string(proxy.port) + "\n");
      env.set("DESKTOP_SESSION", "gnome");
      env.set("GSETTINGS_BACKEND", "keyfile");
      env.set("XDG_CONFIG_HOME", dir / "xdg");
    } else {
      env.set("https_proxy", proxy.url("http"));
      if (row.how == "no_proxy=*") env.set("no_proxy", "*");
    }
    serveThrough(rig, nginx.url("https"));
    ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
    (void)runLoop(rig, [&](const std::vector<seconds>& p) {
      return !p.empty() && p.back() == 2s && standinJobs(*rig.server)[0].reports == 1;
    });
    EXPECT_EQ(rig.waitPrinted(1), 1u);
    std::string proxied = readFile(proxyDir / "tinyproxy.log");
    EXPECT_EQ(proxied.find("CONNECT 127.0.0.2:" + std::to_string(nginx.port)) != std::string::npos, row.viaProxy)
        << proxied;
  }
}
