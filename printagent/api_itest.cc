// The server client against a real HTTP server on loopback.
#include "api.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "child.h"
#include "file_io.h"
#include "files.h"
#include "log.h"
#include "loopback_server.h"
#include "process.h"
#include "tcp_printer.h"

namespace {

using namespace std::chrono_literals;

// One server answers all the routes and records what arrives; the client's calls are then compared
// with `want` by index. A call added or moved here needs its row in `want` at the same place.
TEST(Api, RequestsCarryExactBodiesHeadersAndPaths) {
  LoopbackServer srv([](const SeenRequest& r, httplib::Response& res) {
    if (r.target == "auth/login") {
      // The store name sits one level deeper than in LoginResult, and the raw "&" must come back
      // unchanged.
      replyJSON(res, R"({"status":true,"data":{"token":"tok","store":{"store_name":"Corner & Co"}}})");
    } else if (r.target == "print/stations") {
      replyJSON(res, R"({"status":true,"data":{"id":41}})");
    } else if (r.target.rfind("print/printers?", 0) == 0) {
      // "ID" and "Name" check that letter case is ignored, "more" that an unknown member does no
      // harm, and the null station_id that it becomes an empty optional, not 0.
      replyJSON(res, R"({"status":true,"data":[{"ID":3,"Name":"Bar","type":"lan","address":"10.0.0.9",
                         "station_id":null,"paper_mm":58,"auto_print":true,"is_default":false,"more":1}]})");
    } else if (r.target == "print/printers") {
      replyJSON(res, R"({"status":true,"data":{"id":9,"name":"Saved","type":"windows","address":"Q","station_id":41}})");
    } else {
      // Ping, done and testPage land here: an envelope without data is a full success for calls
      // that read nothing from it.
      replyJSON(res, R"({"status":true})");
    }
  });
  // Trailing slashes never double the separator.
  API api = newAPI(srv.url() + "//", "");
  Result<LoginResult> login = api.login("ann", "p\"w<");
  ASSERT_TRUE(login.ok()) << errorText(login.err);
  EXPECT_EQ(login.value.token, "tok");
  EXPECT_EQ(login.value.store, "Corner & Co");
  // The token is set only after the login, so the first recorded request has no Authorization
  // value and the later ones carry "Bearer tok".
  api.token = login.value.token;
  Result<int64_t> station = api.registerStation("Till & 1");
  EXPECT_EQ(station.value, 41);
  EXPECT_EQ(api.ping(41), nullptr);
  Result<std::vector<Printer>> printers = api.printers(41);
  ASSERT_TRUE(printers.ok()) << errorText(printers.err);
  ASSERT_EQ(printers.value.size(), 1u);
  EXPECT_EQ(printers.value[0].id, 3);
  EXPECT_EQ(printers.value[0].name, "Bar");
  EXPECT_FALSE(printers.value[0].stationID.has_value());
  EXPECT_EQ(printers.value[0].paperMM, 58);
  EXPECT_TRUE(printers.value[0].autoPrint);
  EXPECT_EQ(api.done(77, true, ""), nullptr);
  EXPECT_EQ(api.done(78, false, "connect x: refused"), nullptr);
  EXPECT_EQ(api.testPage(3), nullptr);
  // Filled by position in declaration order: address, autoPrint, isDefault, name, paperMM,
  // stationID, type. The two bools are neighbours, so swapping them would still compile; unequal
  // values let the body comparison catch it.
  PrinterRegistration reg{"Q", true, false, "Q", 80, 41, "windows"};
  Result<Printer> added = api.addPrinter(reg);
  EXPECT_EQ(added.value.id, 9);
  EXPECT_EQ(added.value.stationID, 41);

  struct Want {
    std::string method, target, body, auth;
  };
  const Want want[] = {
      {"POST", "auth/login", R"({"password":"p\"w\u003c","username":"ann"})", ""},
      {"POST", "print/stations", R"({"name":"Till \u0026 1","platform":"windows"})", "Bearer tok"},
      {"POST", "print/stations/41/ping", "{}", "Bearer tok"},
      {"GET", "print/printers?station_id=41", "", "Bearer tok"},
      {"POST", "print/jobs/77/done", R"({"error":"","status":"printed"})", "Bearer tok"},
      {"POST", "print/jobs/78/done", R"({"error":"connect x: refused","status":"failed"})", "Bearer tok"},
      {"POST", "print/jobs", R"({"printer_id":3,"source":"test"})", "Bearer tok"},
      {"POST", "print/printers",
       R"({"address":"Q","auto_print":true,"is_default":false,"name":"Q","paper_mm":80,"station_id":41,"type":"windows"})",
       "Bearer tok"},
  };
  std::vector<SeenRequest> seen = srv.seen();
  // Must stop the test on a mismatch, because the loop indexes `want` with positions taken from
  // `seen`.
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].method, want[i].method) << i;
    EXPECT_EQ(seen[i].target, want[i].target) << i;
    EXPECT_EQ(seen[i].body, want[i].body) << i;
    EXPECT_EQ(seen[i].authorization, want[i].auth) << i;
    EXPECT_EQ(seen[i].contentType, "application/json") << i;  // GET included
    // One connection for the whole action.
    EXPECT_EQ(seen[i].remotePort, seen[0].remotePort) << i;
  }
}

// The envelope's own status decides success, not the HTTP code: 500 with true passes and 200 with
// false fails. HTTP 401 is the exception and wins over any body, even one that says true.
TEST(Api, EnvelopeOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string err;  // "" for success
  };
  // Longer than 200 bytes through its padding alone, so the expected text shows where the quoted
  // body is cut.
  std::string html = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>" + std::string(300, 'x');
  // A missing status counts as not true, but a status of another type, such as "yes", makes the
  // whole body a bad response. Without a message the error ends right after the colon and space.
  const Case cases[] = {
      {500, R"({"status":true})", ""},
      {200, R"({"status":false,"message":"station unknown"})", "GET print/jobs/next?station_id=3: HTTP 200: station unknown"},
      {404, R"({"message":"gone"})", "GET print/jobs/next?station_id=3: HTTP 404: gone"},
      {200, R"({"status":false})", "GET print/jobs/next?station_id=3: HTTP 200: "},
      {401, R"({"status":true,"data":null})", "unauthorized (login again with --setup)"},
      {401, "nope", "unauthorized (login again with --setup)"},
      {502, html, "GET print/jobs/next?station_id=3: HTTP 502, bad response: " + html.substr(0, 200)},
      {200, "", "GET print/jobs/next?station_id=3: HTTP 200, bad response: "},
      {200, R"({"status":"yes"})", "GET print/jobs/next?station_id=3: HTTP 200, bad response: {\"status\":\"yes\"}"},
      {200, "[]", "GET print/jobs/next?station_id=3: HTTP 200, bad response: []"},
  };
  for (const Case& c : cases) {
    LoopbackServer srv([&](const SeenRequest&, httplib::Response& res) { replyJSON(res, c.body, c.status); });
    API api = newAPI(srv.url(), "tok");
    // nextJob is used because its path has a query, which the error texts must repeat in full.
    Result<std::optional<Job>> r = api.nextJob(3);
    EXPECT_EQ(errorText(r.err), c.err.empty() ? "<nil>" : c.err) << c.status << " " << c.body;
    // The text alone would not do: callers recognise this error by identity.
    if (c.status == 401) EXPECT_TRUE(errorIs(r.err, errUnauthorized));
  }
}

TEST(Api, NextJobWithAndWithoutAJob) {
  // Null, absent and empty data all mean that no job is waiting, which is a normal answer and not
  // an error.
  const char* empty[] = {R"({"status":true,"data":null})", R"({"status":true})", R"({"status":true,"data":{}})"};
  for (const char* body : empty) {
    LoopbackServer srv([&](const SeenRequest&, httplib::Response& res) { replyJSON(res, body); });
    Result<std::optional<Job>> r = newAPI(srv.url(), "t").nextJob(1);
    EXPECT_TRUE(r.ok()) << body;
    EXPECT_FALSE(r.value.has_value()) << body;
  }
  // The envelope's names are matched without regard to case too. The printer leaves out members
  // such as paper_mm, and the job must still decode.
  LoopbackServer srv([](const SeenRequest&, httplib::Response& res) {
    replyJSON(res, R"({"Status":true,"DATA":{"job_id":5,"source":"invoice","ref_id":1234,"escpos_base64":"SGk=",
                       "text_preview":"Hi","printer":{"id":2,"name":"Bar","type":"lan","address":"127.0.0.1:9"}}})");
  });
  Result<std::optional<Job>> r = newAPI(srv.url(), "t").nextJob(1);
  ASSERT_TRUE(r.ok()) << errorText(r.err);
  ASSERT_TRUE(r.value.has_value());
  EXPECT_EQ(r.value->jobID, 5);
  EXPECT_EQ(r.value->refID, 1234);
  EXPECT_EQ(r.value->printer.address, "127.0.0.1:9");
  EXPECT_EQ(r.value->escposBase64, "SGk=");
}

// The envelope is good here, so the failure comes from the decoding step and its text passes
// through without the usual method and path in front.
TEST(Api, DataOfTheWrongShapeIsTheDecodingError) {
  LoopbackServer srv([](const SeenRequest&, httplib::Response& res) {
    replyJSON(res, R"({"status":true,"data":{"id":"nine"}})");
  });
  Result<int64_t> r = newAPI(srv.url(), "").registerStation("x");
  EXPECT_EQ(errorText(r.err), "json: member id of registration is string, not a whole number");
}

TEST(Api, BodyIsCutAt8MiB) {
  // A valid envelope whose padding pushes the closing brace past 8 MiB.
  std::string body = R"({"status":true,"message":")" + std::string(8 << 20, 'a') + "\"}";
  LoopbackServer srv([&](const SeenRequest&, httplib::Response& res) { replyJSON(res, body); });
  Error err = newAPI(srv.url(), "").ping(1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errorText(err).rfind("POST print/stations/1/ping: HTTP 200, bad response: {\"status\":true,", 0), 0u);
  // The length is exact: the fixed prefix plus 200 bytes of body, so a huge answer cannot flood
  // the message.
  EXPECT_EQ(errorText(err).size(), std::string("POST print/stations/1/ping: HTTP 200, bad response: ").size() + 200);
}

TEST(Api, RedirectsNeverTakeCredentialsElsewhere) {
  struct Case {
    std::string from, to, refused;  // refused: "" when followed
  };
  const Case cases[] = {
      {"http://127.0.0.1:8/api/v1/a", "http://127.0.0.1:8/b", ""},
      {"http://Pos.Example/a", "https://pos.example/b", ""},  // upgrade on the same host
      {"https://pos.example/a", "http://pos.example/b", "https to http"},
      {"http://127.0.0.1:8/a", "http://localhost:8/a", "another host"},
      {"http://127.0.0.1:8/a", "http://127.0.0.1:9/a", "another port"},
      {"http://pos.example/a", "https://pos.example:8443/a", "another port"},
      {"http://pos.example/a", "ftp://pos.example/a", "not an http address"},
  };
  for (const Case& c : cases) {
    std::string want = c.refused.empty() ? "<nil>" : "redirect to " + quote(c.to) + " refused: " + c.refused;
    EXPECT_EQ(errorText(checkRedirect(c.from, c.to)), want) << c.from << " -> " << c.to;
  }

  // A 307 repeats the body: to another host it is refused before anything is
  // sent there; on the same host it is followed.
  LoopbackServer elsewhere([](const SeenRequest&, httplib::Response& res) { replyJSON(res, R"({"status":true})"); });
  std::string away = "http://localhost:" + elsewhere.url().substr(elsewhere.url().rfind(':') + 1) + "/api/v1/auth/login";
  LoopbackServer srv([&](const SeenRequest& r, httplib::Response& res) {
    if (r.target == "auth/login") {
      res.status = 307;
      res.set_header("Location", away);
    } else if (r.target == "print/stations") {
      // Like 307, a 308 keeps the method and body. The relative Location stays on this server and
      // must be resolved against the request's address.
      res.status = 308;
      res.set_header("Location", "/api/v1/print/stations/new");
    } else {
      replyJSON(res, R"({"status":true,"data":{"id":5}})");
    }
  });
  API api = newAPI(srv.url(), "tok");
  Result<LoginResult> login = api.login("ann", "pw");
  // Refusal is a transport error, hence "Post" with the full address instead of the "POST path:
  // HTTP n" form used for answers.
  EXPECT_EQ(errorText(login.err), "Post \"" + srv.url() + "/api/v1/auth/login\": redirect to \"" + away +
                                      "\" refused: another host");
  EXPECT_TRUE(elsewhere.seen().empty());

  Result<int64_t> station = api.registerStation("Till");
  ASSERT_TRUE(station.ok()) << errorText(station.err);
  EXPECT_EQ(station.value, 5);
  std::vector<SeenRequest> seen = srv.seen();
  // Three requests: the refused login, the station request and its repeat at the new path. The
  // repeat must keep both the body and the token.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].target, "print/stations/new");
  EXPECT_EQ(seen[2].body, seen[1].body);
  EXPECT_EQ(seen[2].authorization, "Bearer tok");
}

TEST(Api, TransportErrors) {
  LoopbackPort closed = bindLoopbackPort(false);
  API refused = newAPI("http://" + closed.address(), "");
  Error err = refused.ping(1);
  ASSERT_NE(err, nullptr);
  // rfind with position 0 is a prefix test; the rest of the text depends on the system and the
  // port.
  EXPECT_EQ(errorText(err).rfind("Post \"http://127.0.0.1:", 0), 0u) << errorText(err);

  // newAPI returns no error, so an unusable address has to show up at the first request.
  EXPECT_NE(newAPI("not a url", "").ping(1), nullptr);
  EXPECT_NE(newAPI("ftp://127.0.0.1", "").ping(1), nullptr);

  // A server that answers too late; the limit is shortened for the test.
  LoopbackServer slow([](const SeenRequest&, httplib::Response& res) {
    // Five times the 300 ms limit set below, so a slow machine does not blur the outcome.
    std::this_thread::sleep_for(1500ms);
    replyJSON(res, R"({"status":true})");
  });
  API api = newAPI(slow.url(), "");
  api.timeout = 300ms;
  err = api.ping(1);
  ASSERT_NE(err, nullptr);
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(errorText(err).find("imed out"), std::string::npos) << errorText(err);
}

TEST(Api, UntrustedCertificateIsRefused) {
  ScratchDir dir;
  // Makes a self-signed certificate, which no installed authority vouches for. -nodes leaves the
  // key unencrypted, so the server starts without asking for a passphrase.
  ASSERT_EQ(processRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", dir / "key.pem", "-out", dir / "cert.pem", "-days", "1", "-subj",
                        "/CN=127.0.0.1"}),
            nullptr);
  Pipe out;
  OwnedFd quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));  // its handshake complaints are expected
  // Port 0 lets the system pick a free port, which then has to be read from the server's output.
  Child server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir / "cert.pem", "-key", dir / "key.pem",
                "-www"},
               {}, {.out = out.write, .err = quiet.get()});
  quiet.close();
  // The parent must give up its own write end. Otherwise readLine would never see the end of the
  // output if the server died early, and the loop below would hang.
  out.closeWrite();
  // s_server names its port on a line "ACCEPT 127.0.0.1:PORT".
  std::string seen;
  // Reading stops at the ACCEPT line or at the end of output; the lines collected until then
  // explain a failure.
  std::optional<std::string> line;
  while (seen.find("ACCEPT 127.0.0.1:") == std::string::npos && (line = readLine(out.read))) seen += *line + "\n";
  size_t at = seen.find("ACCEPT 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << seen;
  std::string port = trimSpace(seen.substr(at + 17));
  Error err = newAPI("https://127.0.0.1:" + port, "").ping(1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errorText(err).rfind("Post \"https://127.0.0.1:" + port + "/api/v1/print/stations/1/ping\": ", 0), 0u);
  // The detail comes from the TLS side, so just the word that tells this failure from a refused
  // connection is required.
  EXPECT_NE(errorText(err).find("certificate"), std::string::npos) << errorText(err);
}

}  // namespace
