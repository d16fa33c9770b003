// The shell frame in the real loopback shell under Xvfb and a session bus:
// the page global, the bridge's refusals, the embedded pages' policy, the
// hand-over of other hosts to the system opener, and the single instance.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell_session.h"
#include "test_root.h"

namespace {

using namespace shell_session;

// Another host name for the app's own server: an outside site as the shell sees it.
const std::string kOtherHost = "http://localhost.:" + std::to_string(shell_session::app_port());

// Pages post what they see to /report; "beat" reports show the page is still the one loaded.
constexpr const char kReportScript[] = R"JS(
function report(o) { fetch('/report', { method: 'POST', body: JSON.stringify(o) }); }
var beats = 0;
setInterval(function () { report({ kind: 'beat', n: ++beats }); }, 200);
)JS";

// The script is pasted in as it stands, after the helpers, so it can call report() at once but
// must not contain a closing script tag. A page given an empty script still sends beats.
std::string page(const std::string& script) {
  return std::string("<!doctype html><html><head><title>stand-in</title></head><body><p>stand-in app</p><script>") +
         kReportScript + script + "</script></body></html>";
}

// Counts over everything reported so far, so the number only has meaning against an earlier one.
// The pattern relies on JSON.stringify writing no spaces and on "kind" being the first member of
// the reported object.
size_t count_beats(Seen& seen) {
  std::string all = seen.all_reports();
  size_t count = 0;
  for (size_t at = all.find("\"kind\":\"beat\""); at != std::string::npos; at = all.find("\"kind\":\"beat\"", at + 1))
    ++count;
  return count;
}

// The page keeps reporting for a while longer: it was neither replaced nor reloaded.
void expect_page_stays(Seen& seen) {
  // The count is taken first and five more beats are awaited. At one beat every 200 ms that is
  // about a second of a living page; the 30 s only allow for a slow machine.
  size_t beats = count_beats(seen);
  EXPECT_TRUE(waitUntil([&] { return count_beats(seen) >= beats + 5; }, 30s)) << seen.all_reports();
  // The list is read directly here, not through a method of Seen, so its mutex is held by hand
  // while the page goes on reporting.
  std::lock_guard<std::mutex> lock(seen.mutex);
  // Beats alone would not show a reload, since the reloaded page sends them too. A second load
  // would ask for "/" again and make this count 2. On failure the message lists the requests other
  // than the constant /report posts.
  EXPECT_EQ(std::count(seen.requests.begin(), seen.requests.end(), "/"), 1)
      << [&] { std::string all; for (const auto& r : seen.requests) if (r != "/report") all += r + " "; return all; }();
}

// The page reads the desktop global while its own script runs, so the global has to be in place
// before that. The bridge call answers through a promise, and either outcome is reported, so a
// call that was wrongly allowed shows up in the failure text.
TEST(ShellFrame, MainWindowShowsTheAppWithDesktopInfoAndNoBridgeRights) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"JS(
report({ kind: 'desktop', desktop: window.__KASSORA_DESKTOP, width: window.outerWidth, height: window.outerHeight });
window.__KASSORA_INVOKE('printer_status', {}).then(function (v) { report({ kind: 'bridge', result: v }); },
                                                   function (e) { report({ kind: 'bridge', error: e }); });
)JS"),
                      "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.has_report(R"({"kind":"bridge","error":"Command printer_status not allowed by ACL"})"); }, 60s))
      << seen.all_reports() << shell.log();
  std::string reports = seen.all_reports();
  // The expected pieces depend on member order: JSON.stringify keeps the order of the object
  // literal, so width and height stand side by side after the desktop object.
  EXPECT_NE(reports.find(R"("desktop":{"version":"1.0.1","platform":"linux","oldApp":false})"), std::string::npos)
      << reports;
  EXPECT_NE(reports.find(R"("width":1280,"height":800)"), std::string::npos) << reports;
  // With --sync xdotool waits for a match, and the anchors demand the whole title. The page has a
  // different title of its own, so a match also shows that the window does not take over the
  // page's title.
  EXPECT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tillwise$"}));
}

// Three ways out of the page are tried in turn: a scripted click on a mail link, a top-level
// navigation once the frame has loaded, and a window opened from a real click. Each must end as a
// line in the opener's file while the page itself goes on running.
TEST(ShellFrame, OtherHostsGoToTheSystemOpenerAndTheWindowKeepsItsPage) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& server) {
    server.Get("/framed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>a frame of another site</p>", "text/html");
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"JS(
document.body.style.minHeight = '100vh';
var frame = document.createElement('iframe');
frame.src = 'http://localhost.:' + location.port + '/framed';
document.body.appendChild(frame);
var mail = document.createElement('a');
mail.href = 'mailto:shop@example.com';
document.body.appendChild(mail);
mail.click();
// Leaving the page only once the frame has loaded: a navigation that starts
// earlier may cancel the frame's load.
frame.addEventListener('load', function () { location.href = 'http://localhost.:' + location.port + '/outside'; });
document.addEventListener('click', function () { window.open('http://localhost.:' + location.port + '/popup'); });
report({ kind: 'loaded' });
)JS"),
                      "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  // A stand-in system opener: the default handler of web and mail links records them.
  std::string opened_file = shell.install_stand_in_opener({"http", "https", "mailto"});
  ASSERT_TRUE(shell.start());

  // "localhost." is not one of the app hosts, though it names this machine.
  auto opened = [&](const std::string& url) {
    // The newline is part of the search, so a longer address that merely begins with this one does
    // not count.
    return waitUntil([&] { return readFile(opened_file).find(url + "\n") != std::string::npos; }, 60s);
  };
  ASSERT_TRUE(waitUntil([&] { return seen.has_report(R"({"kind":"loaded"})"); }, 60s)) << shell.log();
  EXPECT_TRUE(opened("mailto:shop@example.com")) << readFile(opened_file) << shell.log();
  EXPECT_TRUE(opened(kOtherHost + "/outside")) << readFile(opened_file) << shell.log();
  ASSERT_TRUE(shell.focus_page());  // a user's click lets the page open a window
  EXPECT_TRUE(opened(kOtherHost + "/popup")) << readFile(opened_file) << shell.log();
  // The other host name leads to this same server, so a popup that was loaded in a window instead
  // of being handed over would be recorded here.
  EXPECT_EQ(seen.count_requests("/popup"), 0u);
  // A frame of another site inside the app page loads in place and is never handed over.
  EXPECT_EQ(seen.count_requests("/framed"), 1u);
  // The search is for the path alone, so the frame's address would be found under whichever host
  // name it was recorded.
  EXPECT_EQ(readFile(opened_file).find("/framed"), std::string::npos) << readFile(opened_file);
  expect_page_stays(seen);
}

// Handing the app's own phone link to the system leaves the page as it was:
// a request it has in flight still completes.
TEST(ShellFrame, AppPhoneLinkGoesToTheOpenerAndPendingRequestsComplete) {
  Seen seen;
  std::string opened_file;  // known once the session is made, before the shell starts
  // The routes capture by reference because opened_file is still empty here. The /slow handler has
  // to see the path that is assigned further down.
  AppServer app(&seen, [&](httplib::Server& server) {
    // The request is answered only once the phone link has reached the
    // opener, so it is in flight while the link is handed over, however
    // slowly the page gets to its click.
    server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      // If the link never arrives, the handler still answers after 60 s with the other text, so
      // the test fails on a readable result instead of a hanging request.
      bool handed_over = waitUntil([&] { return readFile(opened_file).find("tel:") != std::string::npos; }, 60s);
      res.set_content(handed_over ? "saved" : "answered before the phone link was handed over", "text/plain");
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"JS(
fetch('/slow').then(function (r) { return r.text(); })
  .then(function (t) { report({ kind: 'save', result: t }); }, function (e) { report({ kind: 'save', result: 'failed' }); });
setTimeout(function () {
  var tel = document.createElement('a');
  tel.href = 'tel:+911234567890';
  document.body.appendChild(tel);
  tel.click();
}, 200);
)JS"),
                      "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  // This must come before start(): the /slow handler reads the string on a server thread, and
  // until the shell runs no page can request /slow.
  opened_file = shell.install_stand_in_opener({"tel"});
  ASSERT_TRUE(shell.start());
  // The whole file is compared, not searched, so a link handed over twice would fail as well.
  EXPECT_TRUE(waitUntil([&] { return readFile(opened_file) == "tel:+911234567890\n"; }, 60s))
      << readFile(opened_file) << shell.log();
  // Any save report ends the wait, and the next check looks at its value. A failed request
  // therefore shows up at once with its text and does not use up the full 60 s.
  EXPECT_TRUE(waitUntil([&] { return seen.all_reports().find("\"kind\":\"save\"") != std::string::npos; }, 60s));
  EXPECT_TRUE(seen.has_report(R"({"kind":"save","result":"saved"})")) << seen.all_reports();
}

// Another site on 127.0.0.2 (any free port), for frames inside the app page.
struct OtherSite {
  httplib::Server server;
  // Stays 0 until the constructor has bound the server, and is not positive if binding failed.
  // Tests check it before they use url().
  int port = 0;
  std::thread thread;

  // Binding and listening are separate steps so that the port is known when the constructor
  // returns and can be written into a page. The Seen passed in must outlive this object, since the
  // logger keeps the pointer.
  OtherSite(Seen* seen, const std::function<void(httplib::Server&)>& routes) {
    server.set_logger([seen](const httplib::Request& req, const httplib::Response&) {
      // Entries hold method, path and body, for example "POST /own-form amount=125", so a test can
      // check what a form sent and not only that it was sent.
      seen->add_request(req.method + " " + req.path + (req.body.empty() ? "" : " " + req.body));
    });
    routes(server);
    keepPortToItself(server);
    port = server.bind_to_any_port("127.0.0.2");
    if (port > 0) thread = std::thread([this] { server.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, and without it the join would wait for ever. No
  // thread exists if binding failed, hence the joinable() check.
  ~OtherSite() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.2:" + std::to_string(port) + path; }
};

// The app's own payment link is the last step and waits for messages from both frames. Once it is
// in the opener's file, the frames have already made their attempts, so a file holding that single
// line shows that none of theirs got through.
TEST(ShellFrame, FramesOfOtherSitesNeverReachTheSystemOpener) {
  Seen seen, other_seen;
  // Made before the app server because the app page writes this site's port into its frame
  // addresses.
  OtherSite other(&other_seen, [](httplib::Server& server) {
    // The handlers copy this lambda instead of referring to it: they run on server threads after
    // this function has returned.
    auto html = [](httplib::Response& res, const std::string& body) {
      res.set_content("<!doctype html><html><body>" + body + "</body></html>", "text/html");
    };
    // Sandboxed: a payment link by script, a burst of phone links, then an outside link by script.
    server.Get("/sandboxed", [html](const httplib::Request&, httplib::Response& res) {
      // The 1500 ms pause keeps the outside link apart from the burst, so that navigation does not
      // cut the earlier attempts short. The ten phone numbers differ in their last digit, 0 to 9,
      // so each would leave a line of its own.
      html(res, R"(<script>
location.href = 'upi://pay?pa=frame@bank&am=9999';
for (var i = 0; i < 10; ++i) {
  var tel = document.createElement('a');
  tel.href = 'tel:+9100000000' + i;
  document.body.appendChild(tel);
  tel.click();
}
setTimeout(function () {
  parent.postMessage('sandboxed done', '*');
  var outside = document.createElement('a');
  outside.href = 'http://localhost.:' + )" + std::to_string(shell_session::app_port()) + R"( + '/from-frame';
  document.body.appendChild(outside);
  outside.click();
}, 1500);
</script>)");
    });
    // A frame's own link and form go to its own site and load in the frame.
    server.Get("/own", [html](const httplib::Request&, httplib::Response& res) {
      // First of three steps: this link leads to /own-next, whose form posts to /own-form, whose
      // answer sends "own done". The message can only come if every step loaded inside the frame.
      html(res, "<a id=next href='/own-next'>next</a><script>document.getElementById('next').click();</script>");
    });
    server.Get("/own-next", [html](const httplib::Request&, httplib::Response& res) {
      html(res, "<form method=post action='/own-form'><input name=amount value=125></form>"
                "<script>document.forms[0].submit();</script>");
    });
    server.Post("/own-form", [html](const httplib::Request&, httplib::Response& res) {
      html(res, "<script>parent.postMessage('own done', '*');</script>");
    });
  });
  ASSERT_GT(other.port, 0);
  AppServer app(&seen, [&](httplib::Server& server) {
    // Served by the app's server because the sandboxed frame's outside link uses the app's port
    // under the other host name. The request is therefore recorded in seen, not in other_seen.
    server.Get("/from-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>loaded in the frame</p><script>parent.postMessage('outside done', '*');</script>", "text/html");
    });
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"JS(
var done = {};
window.addEventListener('message', function (event) {
  done[event.data] = true;
  report({ kind: 'frame', said: event.data });
  // The app's own payment link, once both frames have loaded their last page
  // (a top navigation may stop a frame's load still in flight): it must
  // reach the opener.
  if (done['outside done'] && done['own done']) location.href = 'upi://pay?pa=shop@bank&am=1';
});
var sandboxed = document.createElement('iframe');
sandboxed.setAttribute('sandbox', 'allow-scripts');
sandboxed.src = ')JS" + other.url("/sandboxed") + R"JS(';
document.body.appendChild(sandboxed);
var own = document.createElement('iframe');
own.src = ')JS" + other.url("/own") + R"JS(';
document.body.appendChild(own);
)JS"),
                      "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  std::string opened_file = shell.install_stand_in_opener({"http", "https", "upi", "tel"});
  ASSERT_TRUE(shell.start());

  ASSERT_TRUE(waitUntil([&] { return readFile(opened_file).find("upi://pay?pa=shop@bank&am=1\n") != std::string::npos; },
                         90s))
      << readFile(opened_file) << seen.all_reports() << shell.log();
  EXPECT_TRUE(waitUntil([&] { return seen.count_requests("/from-frame") == 1; }, 90s)) << shell.log();
  EXPECT_EQ(other_seen.count_requests("POST /own-form amount=125"), 1u);
  // The opener is also registered for http and tel, so the outside link, a phone link or the
  // frame's own payment link would each appear here as an extra line.
  EXPECT_EQ(readFile(opened_file), "upi://pay?pa=shop@bank&am=1\n");
  expect_page_stays(seen);
}

// window.open of one of the shell's own pages gets no window: a web page
// cannot show them, and the window would stay blank.
TEST(ShellFrame, AppCannotOpenAnEmbeddedPageInANewWindow) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"JS(
document.body.style.minHeight = '100vh';
document.addEventListener('click', function () {
  var opened = window.open('kassora://localhost/offline.html');
  report({ kind: 'opened', result: opened === null ? 'null' : 'a window' });
});
)JS"),
                      "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  // A beat comes from a timer, which cannot fire before the page's script has run to its end. One
  // beat therefore shows that the click listener is in place before the click is sent.
  ASSERT_TRUE(waitUntil([&] { return count_beats(seen) > 0; }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  // Either outcome ends the wait, so a window that did open is reported as such and not as a
  // timeout.
  ASSERT_TRUE(waitUntil([&] { return seen.all_reports().find("\"kind\":\"opened\"") != std::string::npos; }, 30s))
      << seen.all_reports() << shell.log();
  EXPECT_TRUE(seen.has_report(R"({"kind":"opened","result":"null"})")) << seen.all_reports();
}

TEST(ShellFrame, SecondLaunchExitsZeroAndTheFirstShellStays) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("report({ kind: 'loaded' });"), "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.has_report(R"({"kind":"loaded"})"); }, 60s)) << shell.log();
  // The second launch gets an option and a file name, so it also covers arguments passed by a
  // launcher.
  EXPECT_TRUE(shell.run_tool({KASSORA_SHELL_BIN, "--some-argument", "file.txt"}));
  EXPECT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tillwise$"}));
  expect_page_stays(seen);
  // Looks for a load that starts after the first one finished: the inner search gives the position
  // from which the outer one begins. Without a "finished" line it begins at npos and finds
  // nothing.
  EXPECT_EQ(shell.log().find("main view: started", shell.log().find("main view: finished")), std::string::npos)
      << shell.log();
}

// Without a session bus the toolkit cannot see another instance; the shell
// must still keep to one.
TEST(ShellFrame, SecondLaunchWithoutASessionBusStillExitsZero) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("report({ kind: 'loaded' });"), "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ScratchDir scratch;
  const std::string root = scratch.path;
  XSession x = startXSession(root);
  ASSERT_EQ(x.error, "");
  // Both shells get this same list, so they share home, runtime directory and display. The bus
  // address names a path in the scratch directory instead of being left out, because D-Bus clients
  // look for a bus in other ways when the variable is unset. PATH has a fallback since a
  // std::string must not be built from a null pointer.
  std::vector<std::string> env = {
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + root, "XDG_CONFIG_HOME=" + root + "/.config", "XDG_DATA_HOME=" + root + "/.local/share",
      "XDG_CACHE_HOME=" + root + "/.cache", "XDG_RUNTIME_DIR=" + root, "TMPDIR=" + testRoot(),
      "DISPLAY=" + x.displayName,
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/no-bus-here", "LANG=C.UTF-8", "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory", "KASSORA_TEST_APP_ORIGIN=" + app_origin()};
  {
    Child first({KASSORA_SHELL_BIN}, env);
    // The second shell is started only once the first has its page up, so there is a running
    // instance for it to meet.
    ASSERT_TRUE(waitUntil([&] { return seen.has_report(R"({"kind":"loaded"})"); }, 60s));
    Child second({KASSORA_SHELL_BIN}, env);
    EXPECT_EQ(second.waitExit(60s), 0);
    expect_page_stays(seen);
  }
}

TEST(ShellFrame, EmbeddedPagesCarryTheirPolicyAndTheBridgeChecksWindowOriginAndArguments) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(""), "text/html");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  std::string output = shell.home() + "/probe.txt";
  ASSERT_TRUE(shell.run_tool({KASSORA_FRAME_PROBE_BIN, output}));
  std::string probe = readFile(output);
  // Returns the rest of the line after "name: ", so "index status: 200" gives "200". The first
  // match counts wherever it stands, so a probe name must not be the tail of an earlier one. A
  // name that was not written gives a visible marker, which no expected value equals.
  auto line = [&](const std::string& name) {
    size_t at = probe.find(name + ": ");
    if (at == std::string::npos) return std::string("<missing>");
    at += name.size() + 2;
    return probe.substr(at, probe.find('\n', at) - at);
  };

  EXPECT_EQ(line("index status"), "200");
  EXPECT_EQ(line("index type"), "text/html");
  std::string policy = line("index policy");
  // rfind with position 0 is a prefix test. The policy is compared only up to the first digest,
  // because a digest changes with the script text it covers.
  EXPECT_EQ(policy.rfind("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                         "script-src 'self' 'sha256-", 0),
            0u)
      << policy;
  size_t digests = 0;
  // Under such a policy an inline script runs only if its digest is listed, so this number changes
  // when inline scripts are added to the page or removed from it.
  for (size_t at = policy.find("'sha256-"); at != std::string::npos; at = policy.find("'sha256-", at + 1)) ++digests;
  EXPECT_EQ(digests, 3u) << policy;
  EXPECT_EQ(line("script type"), "text/javascript");
  EXPECT_EQ(line("script policy"), "inline script ran");  // scripts are served without a policy
  EXPECT_EQ(line("logo type"), "image/svg+xml");

  EXPECT_EQ(line("call printer foo"), "err:Command printer_foo not allowed by ACL");
  // Command names are matched with their case, and the refusal repeats the name as it was sent.
  EXPECT_EQ(line("call printer case"), "err:Command Printer_Status not allowed by ACL");
  EXPECT_EQ(line("call printer pair-missing"),
            "err:invalid args `station` for command `printer_pair`: command printer_pair missing required key station");
  // Only the start is compared: the argument and the command are fixed, while the rest describes
  // the type mismatch.
  EXPECT_EQ(line("call printer paper-string").rfind("err:invalid args `paper` for command `printer_add`: ", 0), 0u);
  EXPECT_EQ(line("call printer status").rfind("ok:{\"agent_found\":", 0), 0u) << line("call printer status");
  EXPECT_EQ(line("call printer surrogate"), "err:Enter a valid printer IP, for example 192.168.1.50");
  EXPECT_EQ(line("call printer deep"),
            "err:invalid args `args` for command `printer_status`: nested deeper than 32 levels");
  EXPECT_EQ(line("wrong key"), "answered: undefined");  // settled with no value, nothing run
  EXPECT_EQ(line("window after wrong key"), "open");
  EXPECT_EQ(line("after web uri"), "kassora://localhost/app.css");
  EXPECT_EQ(seen.count_requests("/probe-outside"), 0u);
  EXPECT_EQ(line("printer window closed"), "yes");
  // The same command gets an "ok:" answer in the "call printer status" line above, so the refusal
  // here depends on the calling window and not on the command.
  EXPECT_EQ(line("call main status"), "err:Command printer_status not allowed by ACL");
}

}  // namespace
