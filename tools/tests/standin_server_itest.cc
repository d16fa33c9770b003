// The stand-in server over real HTTP on loopback, in-process and as a program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "child.h"
#include "escpos.h"
#include "files.h"
#include "standin_server.h"
#include "wait.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// When no HTTP response arrives, send() returns this with status 0 and env still null. A body that
// is not JSON gives a discarded env instead, so the two cases can be told apart.
struct Reply {
  int status = 0;
  std::string body;
  json env;  // the parsed body, or discarded
};

// A print-API client as the agent would be: JSON bodies, bearer token.
// A connection per request: the server drops a connection idle for a second,
// and unlike the agent's libcurl this client does not retry a request that
// meets a connection closing under it (after an 8 MiB answer, say).
struct Client {
  httplib::Client http;
  std::string token;

  explicit Client(int port) : http("127.0.0.1", port) {
    // An answer that takes longer than ten seconds ends as a Reply with status 0, so stalls that a
    // test waits out must stay well below that.
    http.set_read_timeout(10, 0);
    http.set_keep_alive(false);
  }

  // Every request in this client goes through here. A GET ignores the body, and a POST without one
  // sends an empty string still labelled as JSON.
  Reply send(const std::string& method, const std::string& path, const json* body = nullptr) {
    httplib::Headers headers;
    // An empty token sends no Authorization header at all, which lets the login test tell a
    // missing token from a wrong one.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET" ? http.Get(path.c_str(), headers)
                                        : http.Post(path.c_str(), headers, body ? body->dump() : "", "application/json");
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    // The false argument turns parse errors into a discarded value instead of an exception,
    // because the fault test fetches HTML on purpose.
    out.env = json::parse(r->body, nullptr, false);
    return out;
  }
  Reply get(const std::string& path) { return send("GET", "/api/v1/" + path); }
  Reply post(const std::string& path, const json& body) { return send("POST", "/api/v1/" + path, &body); }

  // ASSERT_EQ needs a void function and returns from this one only. After a failed login the
  // calling test carries on with the token it had before.
  void login(const std::string& user = "demo", const std::string& password = "demo123") {
    Reply r = post("auth/login", {{"password", password}, {"username", user}});
    ASSERT_EQ(r.env["status"], true) << r.body;
    token = r.env["data"]["token"];
  }
  // Returns the new station's id. If the reply carries no numeric id, the JSON conversion throws
  // and the test fails there, so callers need no check of their own.
  int64_t station(const std::string& name = "PC-1") {
    return post("print/stations", {{"name", name}, {"platform", "windows"}}).env["data"]["id"];
  }
  // Auto-print is on by default because queued invoices and requests with printer_id 0 go to
  // auto-print printers. A test that turns it off gets a printer that such jobs pass by.
  int64_t printer(int64_t station, const std::string& address, bool auto_print = true) {
    Reply r = post("print/printers", {{"address", address}, {"auto_print", auto_print}, {"is_default", true},
                                       {"name", ""}, {"paper_mm", 80}, {"station_id", station}, {"type", "lan"}});
    return r.env["data"]["id"];
  }
  // Returns the whole envelope, not just the job. With nothing to hand out, its data is null,
  // which the tests compare with nullptr.
  json nextJob(int64_t station) { return get("print/jobs/next?station_id=" + std::to_string(station)).env; }
};

std::unique_ptr<Standin, void (*)(Standin*)> start(StandinOptions opt = {}) {
  // Overrides whatever port the caller set, so tests can run side by side. Tests that need a
  // particular port call startStandin directly.
  opt.port = 0;
  StandinStart s = startStandin(opt);
  // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
  // here with its error text.
  EXPECT_TRUE(s.server) << s.error;
  // The explicit move is needed because server is a member of s and cannot be copied. The handle
  // carries its own deleter, so the server stops when the test's variable goes out of scope.
  return std::move(s.server);
}


// Reads the whole file byte for byte. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(StandinServer, ASecondOneOnTheSamePortFailsInsteadOfSharingIt) {
  auto first = start();
  StandinOptions same;
  same.port = standinPort(*first);
  // Calls startStandin directly because start() would replace the port with 0 and never collide.
  // The first server must stay alive until this call returns.
  StandinStart second = startStandin(same);
  EXPECT_FALSE(second.server);
  EXPECT_EQ(second.error, "port " + std::to_string(same.port) + " is in use (cannot listen on 127.0.0.1:" +
                              std::to_string(same.port) + ")");
}

TEST(StandinServer, LoginAndBearerToken) {
  auto s = start();
  Client c(standinPort(*s));
  Reply bad = c.post("auth/login", {{"password", "wrong"}, {"username", "demo"}});
  // With login_401 off, a wrong password is HTTP 200 and only the envelope's status says no, so a
  // client must look at both.
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.env["status"], false);
  EXPECT_EQ(bad.env["message"], "Invalid username or password");
  EXPECT_EQ(c.post("auth/login", {{"password", "demo123"}, {"username", "nobody"}}).env["status"], false);

  // Every route but login wants the token.
  for (const char* path : {"print/jobs/next?station_id=1", "print/printers?station_id=1"}) {
    EXPECT_EQ(c.get(path).status, 401) << path;
  }
  EXPECT_EQ(c.post("print/stations", {{"name", "x"}, {"platform", "windows"}}).status, 401);
  c.token = "not-a-token";
  EXPECT_EQ(c.post("print/stations/1/ping", json::object()).status, 401);

  c.login();
  // This second login's token is not stored. The client goes on using the one from login(), and
  // the ping below shows that a later login leaves it valid.
  Reply ok = c.post("auth/login", {{"password", "demo123"}, {"username", "demo"}});
  EXPECT_EQ(ok.env["data"]["store"]["store_name"], "Demo Store");
  EXPECT_EQ(c.post("print/stations/" + std::to_string(c.station()) + "/ping", json::object()).env["status"], true);

  // The answer for a wrong password can be switched to HTTP 401.
  httplib::Client admin("127.0.0.1", standinPort(*s));
  // Changes the setting on the running server, and needs no bearer token to do so. The same wrong
  // password that got 200 above gets 401 afterwards.
  ASSERT_EQ(admin.Post("/_test/faults", R"({"login_401":true})", "application/json")->status, 200);
  EXPECT_EQ(c.post("auth/login", {{"password", "wrong"}, {"username", "demo"}}).status, 401);
}

TEST(StandinServer, InvoiceTravelsAsAJobAndItsOutcomeIsRecorded) {
  auto s = start();
  Client c(standinPort(*s));
  c.login();
  int64_t station = c.station();
  int64_t printer = c.printer(station, "127.0.0.1:9");
  EXPECT_EQ(c.nextJob(station)["data"], nullptr);

  httplib::Client page("127.0.0.1", standinPort(*s));
  auto made = page.Post("/demo/invoice", "{}", "application/json");
  ASSERT_TRUE(made);
  json made_env = json::parse(made->body);
  ASSERT_EQ(made_env["status"], true) << made->body;
  // The invoice number and the job's ref_id come from one counter: INV-000001 here is ref_id 1 in
  // the job below.
  EXPECT_EQ(made_env["data"]["invoice"], "INV-000001");
  // A form post (what another site could make a browser send) is refused.
  EXPECT_EQ(page.Post("/demo/invoice", "x=1", "application/x-www-form-urlencoded")->status, 415);

  json job = c.nextJob(station)["data"];
  ASSERT_TRUE(job.is_object());
  EXPECT_EQ(job["source"], "invoice");
  EXPECT_EQ(job["ref_id"], 1);
  EXPECT_EQ(job["printer"]["id"], printer);
  EXPECT_EQ(job["printer"]["type"], "lan");
  EXPECT_EQ(job["printer"]["address"], "127.0.0.1:9");
  EXPECT_EQ(job["printer"]["station_id"], station);
  EXPECT_NE(job["text_preview"].get<std::string>().find("Demo Store"), std::string::npos);
  std::string b64 = job["escpos_base64"];
  ASSERT_GT(b64.size(), 100u);
  // Three bytes encode to exactly four base64 characters without padding, so the prefix can be
  // compared without decoding the rest: 1B 40 1B becomes G0Ab.
  EXPECT_EQ(b64.substr(0, 4), base64Encode("\x1b@\x1b"));  // starts with ESC @

  // Handed out and not yet reported: not handed out again.
  EXPECT_EQ(c.nextJob(station)["data"], nullptr);
  int64_t id = job["job_id"];
  EXPECT_EQ(c.post("print/jobs/" + std::to_string(id) + "/done", {{"error", "connect refused"}, {"status", "failed"}})
                .env["status"],
            true);
  // An unknown outcome is refused in the envelope and must leave the job alone. The checks below
  // still find "failed", the first error text and a single report.
  EXPECT_EQ(c.post("print/jobs/" + std::to_string(id) + "/done", {{"error", ""}, {"status", "maybe"}}).env["status"],
            false);
  EXPECT_EQ(c.post("print/jobs/999/done", {{"error", ""}, {"status", "printed"}}).status, 404);

  auto jobs = standinJobs(*s);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, "failed");
  EXPECT_EQ(jobs[0].error, "connect refused");
  EXPECT_EQ(jobs[0].reports, 1);
  // Only polls that hand the job out count as offers; the second poll, which got null, does not.
  EXPECT_EQ(jobs[0].offers, 1);

  // The test-page route queues a "test" job for that printer.
  EXPECT_EQ(c.post("print/jobs", {{"printer_id", printer}, {"source", "test"}}).env["status"], true);
  // The failed job is older but has an outcome, so it is not offered again and the poll goes
  // straight to the test job.
  EXPECT_EQ(c.nextJob(station)["data"]["source"], "test");
}

TEST(StandinServer, JobsComeFirstInFirstOutAndUnreportedOnesReturnAfterTheLeaseOrAtOnceWithoutOne) {
  struct Queue {
    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    decltype(start()) server;
    Client client;
    int64_t station;
    StandinQueued queued;
  };
  // Builds a fresh server with one station, one auto-print printer and two queued jobs, so each
  // lease setting starts from the same state.
  auto queue = [](std::chrono::milliseconds lease, bool noLease = false) {
    StandinOptions opt;
    opt.lease = lease;
    opt.no_lease = noLease;
    auto s = start(opt);
    Client c(standinPort(*s));
    c.login();
    int64_t station = c.station();
    c.printer(station, "127.0.0.1:9");
    StandinJobRequest req;
    // With station_id and printer_id left at 0, the jobs go to each station that has an auto-print
    // printer. There is one here, so a count of 2 gives exactly two ids.
    req.count = 2;
    StandinQueued q = queueStandinJobs(*s, req);
    return Queue{std::move(s), std::move(c), station, q};
  };

  // A job out on lease is not offered again: the next poll gets the next job.
  Queue held = queue(std::chrono::minutes(10));
  ASSERT_EQ(held.queued.job_ids.size(), 2u) << held.queued.error;
  EXPECT_EQ(held.client.nextJob(held.station)["data"]["job_id"], held.queued.job_ids[0]);
  EXPECT_EQ(held.client.nextJob(held.station)["data"]["job_id"], held.queued.job_ids[1]);

  // Once its lease has run out, an unreported job comes back before the next one.
  const auto lease = std::chrono::milliseconds(200);
  Queue lapsed = queue(lease);
  ASSERT_EQ(lapsed.queued.job_ids.size(), 2u) << lapsed.queued.error;
  EXPECT_EQ(lapsed.client.nextJob(lapsed.station)["data"]["job_id"], lapsed.queued.job_ids[0]);
  // Taken after the reply has arrived, so it cannot fall before the real end of the lease. If the
  // job went out at 0 ms and the reply came at 5 ms, the wait lasts until 205 ms while the lease
  // ended at 200 ms.
  const auto lapsedAt = std::chrono::steady_clock::now() + lease;
  ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() > lapsedAt; }));
  EXPECT_EQ(lapsed.client.nextJob(lapsed.station)["data"]["job_id"], lapsed.queued.job_ids[0]);
  lapsed.client.post("print/jobs/" + std::to_string(lapsed.queued.job_ids[0]) + "/done",
                     {{"error", ""}, {"status", "printed"}});
  // The report settles the first job for good. Without it, the first job could come back again
  // ahead of the second once its new lease ran out.
  EXPECT_EQ(lapsed.client.nextJob(lapsed.station)["data"]["job_id"], lapsed.queued.job_ids[1]);

  // Without leases the oldest unreported job comes on every poll until its outcome arrives.
  Queue always = queue(std::chrono::minutes(10), /*noLease=*/true);
  ASSERT_EQ(always.queued.job_ids.size(), 2u) << always.queued.error;
  EXPECT_EQ(always.client.nextJob(always.station)["data"]["job_id"], always.queued.job_ids[0]);
  EXPECT_EQ(always.client.nextJob(always.station)["data"]["job_id"], always.queued.job_ids[0]);
  always.client.post("print/jobs/" + std::to_string(always.queued.job_ids[0]) + "/done",
                     {{"error", ""}, {"status", "printed"}});
  EXPECT_EQ(always.client.nextJob(always.station)["data"]["job_id"], always.queued.job_ids[1]);
}

TEST(StandinServer, OneInvoiceReachesEveryAutoPrintPrinterUnderOneNumber) {
  auto s = start();
  Client c(standinPort(*s));
  c.login();
  int64_t till = c.station("Till");
  int64_t kitchen = c.station("Kitchen");
  c.printer(till, "127.0.0.1:9");
  c.printer(kitchen, "127.0.0.1:10");
  c.printer(kitchen, "127.0.0.1:11", /*auto_print=*/false);

  httplib::Client page("127.0.0.1", standinPort(*s));
  ASSERT_EQ(json::parse(page.Post("/demo/invoice", "{}", "application/json")->body)["data"]["invoice"], "INV-000001");
  json a = c.nextJob(till)["data"];
  json b = c.nextJob(kitchen)["data"];
  EXPECT_EQ(a["ref_id"], 1);
  EXPECT_EQ(b["ref_id"], 1);
  EXPECT_EQ(b["printer"]["address"], "127.0.0.1:10");
  // The kitchen's first job is still out on lease, so a null here means that no second job was
  // queued for this station.
  EXPECT_EQ(c.nextJob(kitchen)["data"], nullptr) << "the printer without auto-print gets nothing";
  // The next invoice has the next number.
  ASSERT_EQ(json::parse(page.Post("/demo/invoice", "{}", "application/json")->body)["data"]["invoice"], "INV-000002");
  // The till never reported invoice 1, but its lease still holds it back, so this poll gets
  // invoice 2.
  EXPECT_EQ(c.nextJob(till)["data"]["ref_id"], 2);
}

TEST(StandinServer, StationsAndJobsOfAnotherStoreAreOutOfReach) {
  ScratchDir dir;
  StandinOptions a;
  a.data_file = (dir / "state.json");
  int64_t station_a = 0, job_a = 0;
  {
    auto s = start(a);
    Client c(standinPort(*s));
    c.login();
    station_a = c.station();
    c.printer(station_a, "127.0.0.1:9");
    // A default request queues one job for the station's auto-print printer. at(0) throws if
    // nothing was queued, so the test cannot go on with a made-up id.
    job_a = queueStandinJobs(*s, {}).job_ids.at(0);
  }
  StandinOptions b = a;
  b.user = "other";
  b.password = "pw-other";
  b.store = "Other Store";
  auto s = start(b);
  Client other(standinPort(*s));
  other.login("other", "pw-other");
  EXPECT_EQ(other.get("print/jobs/next?station_id=" + std::to_string(station_a)).status, 404);
  // The printer list answers with an empty array for a foreign station, while the other routes
  // here answer 404.
  EXPECT_EQ(other.get("print/printers?station_id=" + std::to_string(station_a)).env["data"], json::array());
  EXPECT_EQ(other.post("print/jobs/" + std::to_string(job_a) + "/done", {{"error", ""}, {"status", "printed"}}).status,
            404);
  EXPECT_EQ(other.post("print/stations/" + std::to_string(station_a) + "/ping", json::object()).status, 404);
  // The first store's user is still there, with its job.
  Client first(standinPort(*s));
  first.login();
  // Getting the job back also shows that the other store's "printed" report above did not change
  // it.
  EXPECT_EQ(first.nextJob(station_a)["data"]["job_id"], job_a);
}

TEST(StandinServer, DataFileKeepsStateButNoSecrets) {
  ScratchDir dir;
  StandinOptions opt;
  opt.data_file = (dir / "state.json");
  std::string token;
  int64_t station = 0;
  {
    auto s = start(opt);
    Client c(standinPort(*s));
    c.login();
    token = c.token;
    station = c.station();
    c.printer(station, "127.0.0.1:9");
    queueStandinJobs(*s, {});
    // Leaves the job in the "printing" state when the scope ends, so the saved file holds a job
    // without an outcome.
    c.nextJob(station);  // handed out, never reported
  }
  struct stat st{};
  ASSERT_EQ(::stat(opt.data_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = readFile(opt.data_file);
  // The file may hold neither the token nor the password as plain text, yet it must keep enough
  // for the restarted server to recognise the token, as the poll below requires.
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find("demo123"), std::string::npos);

  auto s = start(opt);
  Client c(standinPort(*s));
  c.token = token;  // the token from before the restart still works
  json job = c.nextJob(station)["data"];
  // The default lease of 60 seconds would still be running, so this job can only come back because
  // leases do not outlive the server.
  ASSERT_TRUE(job.is_object()) << "a job out on lease when the server stopped is offered again";
  EXPECT_EQ(job["printer"]["address"], "127.0.0.1:9");

  // The temporary stream closes at the end of this statement, so the text is on disk before
  // startStandin reads it.
  std::ofstream(opt.data_file + ".bad") << "{not json";
  StandinOptions broken = opt;
  broken.data_file += ".bad";
  // startStandin is called directly here, so the port must be set by hand. On the default port, a
  // busy port could produce a different error from the one checked below.
  broken.port = 0;
  StandinStart failed = startStandin(broken);
  EXPECT_FALSE(failed.server);
  EXPECT_NE(failed.error.find("not a stand-in data file"), std::string::npos) << failed.error;
}

TEST(StandinServer, FaultsAnswerTheNextPollsThenNormalServiceReturns) {
  auto s = start();
  Client c(standinPort(*s));
  c.login();
  int64_t station = c.station();
  const std::string poll = "print/jobs/next?station_id=" + std::to_string(station);

  // Each row gives what a poll should see while the fault lasts. A min_size of 0 puts no demand on
  // the body's length.
  struct Case {
    const char* kind;
    int status;
    bool envelope;  // body is a JSON envelope
    size_t min_size;
  };
  const Case cases[] = {
      {"500", 500, true, 0},
      {"html", 502, false, 0},
      {"401", 401, true, 0},
      {"huge", 200, true, 8u * 1024 * 1024 + 1},
  };
  for (const auto& k : cases) {
    // Count 2 covers the two polls in the loop below. The ping in between must not use one up, and
    // the third poll must get the normal answer.
    addStandinFault(*s, {k.kind, 2, "poll", 0});
    EXPECT_EQ(c.post("print/stations/" + std::to_string(station) + "/ping", json::object()).status, 200)
        << "a poll fault leaves other routes alone";
    for (int i = 0; i < 2; ++i) {
      Reply r = c.get(poll);
      EXPECT_EQ(r.status, k.status) << k.kind;
      EXPECT_EQ(!r.env.is_discarded(), k.envelope) << k.kind;
      EXPECT_GE(r.body.size(), k.min_size) << k.kind;
    }
    Reply after = c.get(poll);
    EXPECT_EQ(after.status, 200) << k.kind;
    EXPECT_EQ(after.env["status"], true) << k.kind;
  }

  // Scope "api" reaches every route but login.
  addStandinFault(*s, {"500", 2, "api", 0});
  // A login does not match the "api" scope and uses up nothing, so both faults are left for the
  // ping and the first poll.
  EXPECT_EQ(c.post("auth/login", {{"password", "demo123"}, {"username", "demo"}}).status, 200);
  EXPECT_EQ(c.post("print/stations/" + std::to_string(station) + "/ping", json::object()).status, 500);
  EXPECT_EQ(c.get(poll).status, 500);
  EXPECT_EQ(c.get(poll).status, 200);

  // A stall holds the answer for its time.
  addStandinFault(*s, {"stall", 1, "poll", 300});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.get(poll).status, 200);
  // The bound sits 10 ms under the stall time, leaving room for small timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
  // Four kinds twice, two with scope "api" and one stall make 11. Requests that a fault's scope
  // passed over are not counted.
  EXPECT_EQ(standinStats(*s).faults_served, 2 * 4 + 2 + 1);
}

TEST(StandinServer, StopWakesAStalledRequest) {
  auto s = start();
  Client c(standinPort(*s));
  c.login();
  int64_t station = c.station();
  addStandinFault(*s, {"stall", 1, "poll", 60000});
  // The poll blocks until the stall ends, so it needs its own thread. It uses c and station by
  // reference, and both are declared earlier and so outlive it.
  TestThread poller("the stalled poll", [&] { c.get("print/jobs/next?station_id=" + std::to_string(station)); });
  // Stopping before the request has arrived would prove nothing. This relies on the server
  // counting a fault when the stall begins, not when it ends.
  ASSERT_TRUE(eventually("the stalled poll to arrive", [&] { return standinStats(*s).faults_served > 0; }, nullptr));
  auto t0 = std::chrono::steady_clock::now();
  stopStandin(*s);
  // Ten seconds is far below the 60-second stall, so passing means that the stop cut the stall
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  poller.finish();
}

TEST(StandinServer, FaultRouteTakesJsonAndRejectsUnknownKinds) {
  auto s = start();
  httplib::Client admin("127.0.0.1", standinPort(*s));
  EXPECT_EQ(admin.Post("/_test/faults", R"({"kind":"teapot"})", "application/json")->status, 400);
  EXPECT_EQ(admin.Post("/_test/faults", R"({"kind":"500","count":3})", "application/json")->status, 200);
  EXPECT_EQ(admin.Post("/_test/faults", R"({"kind":"500"})", "text/plain")->status, 415);
  EXPECT_EQ(admin.Delete("/_test/faults")->status, 200);
  Client c(standinPort(*s));
  c.login();
  // Three "500" faults were waiting before the delete, so a 200 here shows they were dropped and
  // that the refused requests added none.
  EXPECT_EQ(c.get("print/jobs/next?station_id=" + std::to_string(c.station())).status, 200);
}

TEST(StandinProgram, PrintsItsAddressAndStopsOnSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    Pipe out;
    Child program({KASSORA_STANDIN_BIN, "--port", "0"}, {}, {.out = out.write});
    // The parent must give up its own write end. Otherwise a program that exits without printing
    // would never produce end of file, and readLine could wait on the open pipe.
    out.closeWrite();
    auto line = readLine(out.read);
    ASSERT_TRUE(line) << "no address line";
    int port = 0;
    // Port 0 lets the system choose, so the printed line is the only way to learn the port. sscanf
    // returns 1 only if the text before the number matches as well.
    ASSERT_EQ(std::sscanf(line->c_str(), "listening on http://127.0.0.1:%d", &port), 1) << *line;
    httplib::Client http("127.0.0.1", port);
    auto page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Make invoice"), std::string::npos);
    ::kill(program.pid(), sig);
    // Exit code 0 means the program caught the signal and shut down by itself; the default action
    // would have killed it.
    EXPECT_EQ(program.waitExit(), 0) << "signal " << sig;
  }
}
