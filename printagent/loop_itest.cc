// The poll-and-print loop against a loopback server and printer, with a fake
// clock so that its pacing is seen without real waits.
#include "loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "files.h"
#include "json_write.h"
#include "log.h"
#include "loopback_server.h"
#include "printer.h"
#include "tcp_printer.h"
#include "version.h"
#include "wait.h"

namespace {

using namespace std::chrono_literals;
using Secs = std::chrono::seconds;

// An HTTP status with its JSON body. The two are judged separately: a 200 whose body says
// "status":false still counts as a failure, as the "busy" polls below show.
struct Reply {
  int status;
  std::string body;
};

// A server whose job polls answer from a script (the last entry repeats);
// every other request succeeds unless a rule says otherwise.
struct ScriptedServer {
  // Needs at least one entry before the first poll arrives: the handler clamps to polls.size() -
  // 1, which wraps around when the script is empty.
  std::vector<Reply> polls;
  Reply ping{200, R"({"status":true})"};
  Reply done{200, R"({"status":true})"};
  // Counts polls and keeps growing past the end of the script; the handler clamps it when
  // indexing.
  size_t next = 0;
  // Guards `polls` and `next`, which the handler uses while requests are served. A test that swaps
  // the script between runs takes it too.
  std::mutex mu;
  // Declared last, so it is destroyed before the script and the mutex that its handler reaches
  // through `this`.
  LoopbackServer srv;

  ScriptedServer() {
    srv.setHandler([this](const SeenRequest& r, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      // rfind with position 0 is a starts-with test. Polls are matched first, then "/ping";
      // whatever is left gets `done`, so reports need no rule of their own.
      Reply reply = r.target.rfind("print/jobs/next", 0) == 0 ? polls[std::min(next++, polls.size() - 1)]
                    : r.target.find("/ping") != std::string::npos ? ping
                                                                  : done;
      replyJSON(res, reply.body, reply.status);
    });
  }
  // One letter per request: P ping, G poll, D report. Reports come from the
  // printers' lanes whenever a job is done, so `withReports` false leaves
  // them out.
  std::string trace(bool withReports = true) {
    std::string t;
    for (const SeenRequest& r : srv.seen()) {
      // A request that is neither a ping nor a report counts as G.
      char c = r.target.find("/ping") != std::string::npos ? 'P' : r.target.find("/done") != std::string::npos ? 'D' : 'G';
      if (c != 'D' || withReports) t += c;
    }
    return t;
  }
  // The reports, as "TARGET BODY", by job number.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const SeenRequest& r : srv.seen()) {
      if (r.target.find("/done") != std::string::npos) out.push_back(r.target + " " + r.body);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      // The job number starts at offset 11, just after "print/jobs/", and stoll stops at the next
      // slash. Comparing numbers puts job 8 before job 10, where plain text order would reverse
      // them.
      return std::stoll(a.substr(11)) < std::stoll(b.substr(11));
    });
    return out;
  }
};

// Fake time: sleeping advances the clock and is recorded; the loop is stopped
// once `passes` sleeps have happened.
struct FakeTime {
  LoopClock::time_point now = LoopClock::time_point{} + 1000h;
  std::vector<int64_t> sleeps;  // seconds
  // Zero stops the loop at its first sleep, since one recorded sleep is already enough.
  size_t passes = 0;
  LoopHooks hooks() {
    // Both hooks capture `this`, so the FakeTime must outlive every use of the hooks it returns.
    return LoopHooks{[this] { return now; },
                     [this](LoopClock::duration d, StopSignal& stop) {
                       // The sleep is recorded before the count is tested, so the last pause is in
                       // the list too. With passes = 2 the second sleep gives the signal and
                       // returns true.
                       sleeps.push_back(std::chrono::duration_cast<Secs>(d).count());
                       now += d;
                       if (sleeps.size() >= passes) stop.give();
                       return stop.given();
                     }};
  }
};

// Collects log lines for as long as it lives, without the log prefix but with their newline. `has`
// adds that newline itself and compares whole lines, so a partial text does not match.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    setLogSink([this](const std::string& line) { lines.push_back(line.substr(logPrefix().size())); });
  }
  // The sink points into this object, so it has to be taken out before `lines` goes away.
  ~LogCapture() { setLogSink(nullptr); }
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line + "\n") != lines.end();
  }
};

// `printerJSON` and `ref` are pasted in as raw JSON, so `ref` may be a number or null. `b64` is
// put between quotes without escaping and must not contain a quote or a backslash.
std::string jobBody(int64_t id, const std::string& b64, const std::string& printerJSON, const std::string& ref) {
  return R"({"status":true,"data":{"job_id":)" + std::to_string(id) + R"(,"source":"invoice","ref_id":)" + ref +
         R"(,"escpos_base64":")" + b64 + R"(","printer":)" + printerJSON + "}}";
}

std::string lanPrinter(const std::string& address) {
  return R"({"id":1,"name":"Bar","type":"lan","address":")" + address + R"("})";
}

// Leaves configPath empty, so the journal stays in memory and runs share nothing unless a test
// sets the path. The slash added to the URL shows up again in the start line that the first test
// expects.
Station stationFor(const std::string& url, int64_t pollSeconds) {
  Station st;
  st.cfg = Config{url + "/", "tok", 3, "Till 1", "Corner & Co", pollSeconds};
  st.api = newAPI(st.cfg.server, st.cfg.token);
  return st;
}

TEST(Loop, PacingHeartbeatsAndBackOff) {
  TcpPrinter printer;
  ScriptedServer s;
  s.polls = {
      {200, jobBody(7, "G0BIaQ==", lanPrinter(printer.address()), "1234")},  // printed: no pause
      {500, "<html>down</html>"},                                            // back-off starts from 2s
      {200, R"({"status":false,"message":"busy"})"},
      {200, R"({"status":false,"message":"busy"})"},
      {200, R"({"status":false,"message":"busy"})"},
      {200, R"({"status":false,"message":"busy"})"},
      {401, "{}"},
      {500, R"({"status":false,"message":"busy"})"},  // stays at 60s
      {200, R"({"status":true,"data":null})"},        // idle: the poll interval
  };
  FakeTime t;
  t.passes = 9;
  LogCapture log;
  StopSignal stop;
  runStationLoop(stationFor(s.srv.url(), 2), stop, t.hooks());

  EXPECT_EQ(t.sleeps, (std::vector<int64_t>{4, 8, 16, 32, 32, 60, 60, 2, 2}));
  // Heartbeat first, then only when more than 30s have passed (t=0, 60, 92,
  // 152, 212, 214 is too soon).
  EXPECT_EQ(s.trace(false), "PGGGGGPGPGPGPGG");
  EXPECT_EQ(s.reports(), (std::vector<std::string>{R"(print/jobs/7/done {"error":"","status":"printed"})"}));
  ASSERT_TRUE(printer.waitJobs(1));
  EXPECT_EQ(printer.received()[0], kStatusRequest + "\x1b@Hi");  // a printer without status answers

  EXPECT_TRUE(log.has(std::string("Kassora Print Agent ") + kAgentVersion +
                      ": store \"Corner & Co\", station #3 (Till 1), server " + s.srv.url() + "/"));
  EXPECT_TRUE(log.has("job 7 (invoice 1234) printed on \"Bar\" (4 bytes)"));
  EXPECT_TRUE(log.has("poll: GET print/jobs/next?station_id=3: HTTP 500, bad response: <html>down</html>"));
  EXPECT_TRUE(log.has("poll: GET print/jobs/next?station_id=3: HTTP 200: busy"));
  EXPECT_TRUE(log.has("token rejected: run --setup again. Retrying in 60s"));
  EXPECT_FALSE(log.has("stopping"));  // stopped during a pause
}

TEST(Loop, FailedJobsAreReportedWhileThePollGoesOn) {
  ScriptedServer s;
  TcpPrinter printer;
  std::string type256(256, 't'), type206(206, 't');
  auto typed = [](const std::string& type) { return R"({"id":2,"name":"Odd","type":")" + type + R"(","address":"x"})"; };
  LoopbackPort unplugged = bindLoopbackPort(false);
  s.polls = {
      {200, jobBody(8, "not base64!", lanPrinter(printer.address()), "null")},
      {200, jobBody(9, "SGk=", typed(type256), "5")},
      {200, jobBody(10, "SGk=", typed(type206), "6")},
      {200, jobBody(11, "SGk=", lanPrinter(unplugged.address()), "7")},
      {200, R"({"status":true,"data":null})"},
  };
  FakeTime t;
  t.passes = 1;
  LogCapture log;
  StopSignal stop;
  runStationLoop(stationFor(s.srv.url(), 2), stop, t.hooks());

  // Each job goes to its printer at once; the loop does not wait for them.
  EXPECT_EQ(t.sleeps, (std::vector<int64_t>{2}));
  EXPECT_TRUE(log.has("job 8 (invoice -) on \"Bar\" FAILED: illegal base64 data at input byte 3"));
  std::vector<std::string> reports = s.reports();
  std::string long300 = "printer type \"" + type256 + "\" is not handled by this agent";
  std::string exact250 = "printer type \"" + type206 + "\" is not handled by this agent";
  ASSERT_EQ(long300.size(), 300u);
  ASSERT_EQ(exact250.size(), 250u);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], R"(print/jobs/8/done {"error":"illegal base64 data at input byte 3","status":"failed"})");
  EXPECT_EQ(reports[1], "print/jobs/9/done {\"error\":" + jsonString(long300.substr(0, 250)) + ",\"status\":\"failed\"}");
  EXPECT_EQ(reports[2], "print/jobs/10/done {\"error\":" + jsonString(exact250) + ",\"status\":\"failed\"}");
  EXPECT_EQ(reports[3].rfind("print/jobs/11/done {\"error\":\"connect 127.0.0.1:", 0), 0u) << reports[3];
  EXPECT_TRUE(printer.received().empty());  // a job that does not decode never reaches the printer
}

TEST(Loop, AJobThatDoesNotDecodeIsReportedSoTheQueueMovesOn) {
  TcpPrinter printer;
  ScriptedServer s;
  std::string good = jobBody(20, "SGk=", lanPrinter(printer.address()), "1");
  good.insert(good.find("\"source\""), R"("text_preview":"Tea \ud83d",)");
  std::string outOfRange = jobBody(21, "SGk=", R"({"id":1,"name":"Bar","type":"lan","paper_mm":1e30})", "2");
  s.polls = {
      {200, good},                                                                   // printed
      {200, outOfRange},                                                             // reported failed
      {200, R"({"status":true,"data":{"job_id":"22","escpos_base64":"SGk="}})"},  // no number: poll error
  };
  FakeTime t;
  t.passes = 2;
  LogCapture log;
  StopSignal stop;
  runStationLoop(stationFor(s.srv.url(), 2), stop, t.hooks());

  ASSERT_TRUE(printer.waitJobs(1));
  EXPECT_EQ(printer.received()[0], kStatusRequest + "Hi");
  // The job that does not decode is passed over and the next one asked for at
  // once; then the back-off from the poll interval.
  EXPECT_EQ(t.sleeps, (std::vector<int64_t>{4, 8}));
  std::string reason = "json: member paper_mm of Printer is number 1e+30, not a whole number";
  std::vector<std::string> reports;
  for (const SeenRequest& r : s.srv.seen()) {
    if (r.target.find("/done") != std::string::npos) reports.push_back(r.target + " " + r.body);
  }
  std::sort(reports.begin(), reports.end());  // a printed job is reported when its printer is done
  EXPECT_EQ(reports, (std::vector<std::string>{
                         R"(print/jobs/20/done {"error":"","status":"printed"})",
                         "print/jobs/21/done {\"error\":\"" + reason + "\",\"status\":\"failed\"}",
                     }));
  EXPECT_TRUE(log.has("job 21 (invoice 2) on \"Bar\" FAILED: " + reason));
  EXPECT_TRUE(log.has("poll: json: member job_id of Job is string, not a whole number"));
}

// The journal knows a job by its server, station, number and what it prints
// where: the same number offered for another printer with other bytes prints.
TEST(Loop, TheSameNumberForAnotherPrinterWithOtherBytesIsAnotherJob) {
  TcpPrinter a, b;
  ScratchDir dir;
  ScriptedServer s;
  auto run = [&](std::vector<Reply> polls, size_t passes) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.polls = std::move(polls);
      s.next = 0;
    }
    FakeTime t;
    t.passes = passes;
    Station st = stationFor(s.srv.url(), 2);
    st.configPath = dir / "config.json";
    StopSignal stop;
    runStationLoop(st, stop, t.hooks());
    return s.reports();
  };
  std::string none = R"({"status":true,"data":null})";
  EXPECT_EQ(run({{200, jobBody(7, "SGk=", lanPrinter(a.address()), "1")}, {200, none}}, 1).size(), 1u);
  // The same server (and station) again: its journal carries on.
  ASSERT_TRUE(a.waitJobs(1));

  LogCapture log;
  (void)run({{200, jobBody(7, "SGk=", lanPrinter(a.address()), "1")},
            {200, jobBody(7, "QQ==", lanPrinter(b.address()), "2")},
            {200, none}},
            1);
  EXPECT_TRUE(log.has("job 7 was printed before: reporting it again"));
  EXPECT_TRUE(log.has("job 7 was recorded for another printer or with other bytes: printing it as a new job"));
  ASSERT_TRUE(b.waitJobs(1));
  EXPECT_EQ(b.received()[0], kStatusRequest + "A");
  EXPECT_EQ(a.received().size(), 1u);
}

TEST(Loop, ReportAndHeartbeatFailuresAreOnlyLogged) {
  TcpPrinter printer;
  ScriptedServer s;
  s.ping = {401, "{}"};
  s.done = {200, R"({"status":false,"message":"no such job"})"};
  s.polls = {{200, jobBody(12, "SGk=", lanPrinter(printer.address()), "1")},
             {200, jobBody(13, "%%%", lanPrinter("other-printer"), "2")},
             {200, R"({"status":true,"data":null})"}};
  FakeTime t;
  t.passes = 1;
  LogCapture log;
  StopSignal stop;
  runStationLoop(stationFor(s.srv.url(), 2), stop, t.hooks());
  EXPECT_TRUE(log.has("heartbeat: unauthorized (login again with --setup)"));
  EXPECT_TRUE(log.has("report printed for job 12: POST print/jobs/12/done: HTTP 200: no such job"));
  EXPECT_TRUE(log.has("report failure for job 13: POST print/jobs/13/done: HTTP 200: no such job"));
  // A report the server refuses is not taken (it stays to be sent again).
  EXPECT_GE(s.reports().size(), 2u);
}

// Checks nextDelay alone, without a loop or a server.
TEST(Loop, BackOffTable) {
  const auto poll = 2s;
  struct Case {
    PollOutcome outcome;
    Secs previous, want;
  };
  // A previous pause shorter than the poll interval counts as the interval, so 0s fails into 4s.
  // Doubling depends on the previous pause: 29s still becomes 58s, while 32s and 60s stay as they
  // are. NotTaken waits the 2s interval where Taken and Passed wait nothing, which keeps a job
  // that is offered again and again from turning into a busy loop.
  const Case cases[] = {
      {PollOutcome::Failed, 2s, 4s},        {PollOutcome::Failed, 16s, 32s},  {PollOutcome::Failed, 32s, 32s},
      {PollOutcome::Failed, 29s, 58s},      {PollOutcome::Failed, 60s, 60s},  {PollOutcome::Failed, 0s, 4s},
      {PollOutcome::Failed, 5s, 10s},       {PollOutcome::Unauthorized, 2s, 60s},
      {PollOutcome::Empty, 32s, 2s},        {PollOutcome::Taken, 8s, 0s},     {PollOutcome::NotTaken, 0s, 2s},
      {PollOutcome::Passed, 8s, 0s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextDelay(c.outcome, c.previous, poll), c.want)
        << static_cast<int>(c.outcome) << " after " << c.previous.count();
  }
  // An interval already beyond the doubling range is used as it is, so a failure never polls
  // sooner than normal operation would.
  EXPECT_EQ(nextDelay(PollOutcome::Failed, 0s, 45s), 45s);
}

// Passes no hooks, so the real clock and StopSignal::waitFor are used.
TEST(Loop, StopsAtOnceWithRealWaits) {
  ScriptedServer s;
  s.polls = {{200, R"({"status":true})"}};
  ScratchDir dir;
  ASSERT_EQ(saveConfig(dir / "config.json", Config{s.srv.url(), "tok", 3, "Till", "Shop", 30}), nullptr);
  LogCapture log;
  StopSignal stop;
  TestThread loop("the loop", [&] { runLoop(dir / "config.json", stop); });
  // Two requests are the heartbeat and the first poll; after them the loop has just its pause
  // ahead.
  ASSERT_TRUE(s.srv.waitFor([](const std::vector<SeenRequest>& r) { return r.size() >= 2; }));
  auto start = std::chrono::steady_clock::now();
  stop.give();  // during the 30-second pause
  loop.finish();
  // The limit leaves room for a slow machine yet lies well below the 30s pause, so sitting out the
  // pause would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(s.trace(), "PG");
}

TEST(Loop, AHugePollIntervalInTheFilePausesAnHour) {
  ScriptedServer s;
  s.polls = {{200, R"({"status":true,"data":null})"}};
  ScratchDir dir;
  // Written as raw text to put the extreme value in the file. 9300000000 seconds are 9.3e18
  // nanoseconds, more than a signed 64-bit count can hold (about 9.22e18), so the interval must be
  // limited before it becomes a nanosecond duration.
  writeFile(dir / "config.json", R"({"server":")" + s.srv.url() + R"(","token":"t","station_id":3,"poll_seconds":9300000000})");
  FakeTime t;
  t.passes = 2;
  LogCapture log;
  StopSignal stop;
  runLoop(dir / "config.json", stop, t.hooks());
  EXPECT_EQ(t.sleeps, (std::vector<int64_t>{3600, 3600}));
  EXPECT_EQ(s.trace(), "PGPG");  // an hour later the heartbeat is due again
}

TEST(Loop, StopBeforeAPassLogsStopping) {
  ScriptedServer s;
  s.polls = {{200, R"({"status":true})"}};
  LogCapture log;
  StopSignal stop;
  // Given before the loop starts, so not even the first heartbeat goes out. This path logs
  // "stopping", while a stop during a pause does not.
  stop.give();
  // The temporary FakeTime lives until the end of this statement, so the pointer inside its hooks
  // stays valid for the whole call.
  runStationLoop(stationFor(s.srv.url(), 2), stop, FakeTime{}.hooks());
  EXPECT_TRUE(log.has("stopping"));
  EXPECT_EQ(s.trace(), "");
}

TEST(Loop, ConfigurationMustBeComplete) {
  ScratchDir dir;
  Result<Station> st = loadStation(dir / "config.json");
  EXPECT_EQ(errorText(st.err),
            "not set up yet (open " + (dir / "config.json") + ": no such file or directory): run with --setup first");
  // This file loads without an error but has an empty token, so the configuration is incomplete
  // and the message carries "<nil>" in place of a load error.
  ASSERT_EQ(saveConfig(dir / "config.json", Config{"http://x//", "", 3, "", "", 2}), nullptr);
  EXPECT_EQ(errorText(loadStation(dir / "config.json").err), "not set up yet (<nil>): run with --setup first");
  ASSERT_EQ(saveConfig(dir / "config.json", Config{"http://x//", "t", 3, "", "", 2}), nullptr);
  st = loadStation(dir / "config.json");
  ASSERT_TRUE(st.ok());
  // Both trailing slashes are gone from the base.
  EXPECT_EQ(st.value.api.base, "http://x");
  EXPECT_EQ(st.value.api.token, "t");
}

TEST(Loop, WaitForConfigPollsUntilSetupIsDone) {
  ScratchDir dir;
  std::string path = dir / "config.json";
  LogCapture log;
  StopSignal stop;
  std::vector<int64_t> sleeps;
  // The null `now` takes the default clock. The third sleep writes the configuration, so the check
  // after it succeeds; returning false tells waitForConfig that no stop was given, and `stop`
  // indeed never is.
  LoopHooks hooks{nullptr, [&](LoopClock::duration d, StopSignal&) {
                    sleeps.push_back(std::chrono::duration_cast<Secs>(d).count());
                    if (sleeps.size() == 3) EXPECT_EQ(errorText(saveConfig(path, Config{"http://x", "t", 4, "", "", 2})), "<nil>");
                    return false;
                  }};
  waitForConfig(path, stop, hooks);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{10, 10, 10}));
  // Several checks failed, yet the message appears once.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"not set up yet: waiting for printer setup (" + path + ")\n"}));
}

}  // namespace
