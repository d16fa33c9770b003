// What the main window adds to the web app, as a browser does, in the real
// loopback shell: the close question of a page with unsaved input, the
// keyboard's browser keys (zoom, back and forward, reload, find, full
// screen), zoom kept across a restart, and permission requests.

#include <cmath>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "shell_session.h"

using namespace shell_session;

namespace {

const std::string kApp = app_origin() + "/";

// Pages post what they observed with report(text).
const char* kReportScript = "function report(s){return fetch('/report',{method:'POST',body:s});}";

std::string page(const std::string& body, const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><title>page</title><script>" + std::string(kReportScript) +
         script + "</script></head><body>" + body + "</body></html>";
}

void serve_html(httplib::Response& res, const std::string& html) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

// File > Quit, as the menu bar would choose it.
bool quit(ShellSession& shell) {
  return shell.run_tool({"gdbus", "call", "--session", "--dest", "in.orvane.kassora", "--object-path",
                         "/in/orvane/kassora", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"});
}

bool window_shown(ShellSession& shell, const std::string& name) {
  return shell.run_tool({"xdotool", "search", "--onlyvisible", "--name", name});
}

// A field over the whole page: the session's click lands in it. What is typed
// is reported, and a page with input asks before it is left.
const char* kFormPage = R"(
  document.addEventListener('DOMContentLoaded', function () {
    var field = document.getElementById('f');
    field.addEventListener('input', function () { report('typed ' + field.value); });
    addEventListener('beforeunload', function (e) {
      if (!field.value) return;
      e.preventDefault();
      e.returnValue = '';
      report('asked');
    });
    field.focus();
    report('ready');
  });)";
const char* kFormBody = "<textarea id=f style='position:fixed;left:0;top:0;width:100%;height:100%'></textarea>";

void form_routes(httplib::Server& s) {
  s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page(kFormBody, kFormPage)); });
}

// Starts the shell on the form page and types into it, as a cashier half-way
// through an invoice.
void type_into_form(Seen& seen, ShellSession& shell, const std::vector<std::string>& keys, const std::string& typed) {
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("ready"); }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.press(keys));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report(typed); }, 30s)) << seen.all_reports();
}

}  // namespace

// Closing with a half-entered invoice asks; Stay keeps the window and what was
// typed, Leave (on Quit) ends the shell.
TEST(ClosingTheWindow, AsksAPageWithInputAndKeepsItOnStay) {
  Seen seen;
  AppServer app(&seen, form_routes);
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_NO_FATAL_FAILURE(type_into_form(seen, shell, {"a", "b"}, "typed ab"));

  // Close Window: the page is asked, the cashier stays (Enter is Stay).
  ASSERT_TRUE(shell.press({"ctrl+w"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("asked"); }, 30s)) << seen.all_reports() << shell.log();
  ASSERT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Unsaved changes$",
                              "windowfocus", "--sync", "key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return !window_shown(shell, "^Unsaved changes$"); }, 30s));
  // The window and its text are still there, and stay.
  ASSERT_TRUE(shell.press({"c"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("typed abc"); }, 30s)) << seen.all_reports() << shell.log();
  EXPECT_EQ(shell.wait_shell_exit(12s), -1) << "the shell ended on Stay\n" << shell.log();
}

TEST(ClosingTheWindow, QuitAsksAndLeaveEndsTheShell) {
  Seen seen;
  AppServer app(&seen, form_routes);
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_NO_FATAL_FAILURE(type_into_form(seen, shell, {"x"}, "typed x"));

  ASSERT_TRUE(shell.press({"ctrl+q"}));
  ASSERT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Unsaved changes$",
                              "windowfocus", "--sync", "key", "--clearmodifiers", "alt+l"}));
  EXPECT_EQ(shell.wait_shell_exit(30s), 0) << shell.log();
}

namespace {

// Every page reports its loads, its size, its keys and what find selected.
const char* kReportingPage = R"(
  var last = '';
  // Back and forward may bring a page back from the page cache: no new load, a new pageshow.
  addEventListener('pageshow', function () {
    report('load ' + location.pathname + ' ' + innerWidth + 'x' + innerHeight);
  });
  addEventListener('resize', function () { report('size ' + innerWidth + 'x' + innerHeight); });
  document.addEventListener('keydown', function (e) { report('key ' + e.key); });
  setInterval(function () {
    var s = String(getSelection());
    if (s && s !== last) report('selected ' + s);
    last = s;
  }, 100);
  )";
// The first page is a link to the second over the whole window: the
// session's click follows it (back and forward skip what no user did).
const char* kFirstBody = "<a href='/second' style='position:fixed;left:0;top:0;right:0;bottom:0'>next</a>";
const char* kSecondBody = "<p style='margin-top:300px'>the word zebra is on this page</p>";

// The page's width at `zoom`: the window's 1280 pixels in zoomed pixels.
bool width_at_zoom(const std::string& report, const std::string& prefix, double zoom) {
  if (report.rfind(prefix, 0) != 0) return false;
  const int width = std::atoi(report.c_str() + prefix.size());
  return std::abs(width - 1280 / zoom) <= 1.5;
}

// A report from `from` on that `matches`.
bool reported(Seen& seen, size_t from, const std::function<bool(const std::string&)>& matches) {
  std::lock_guard<std::mutex> lock(seen.mutex);
  for (size_t i = from; i < seen.reports.size(); ++i) {
    if (matches(seen.reports[i])) return true;
  }
  return false;
}

}  // namespace

// Each row: what the cashier does, and what the page must report after it.
TEST(BrowserKeys, EachKeyDoesWhatABrowserDoesAndZoomIsKept) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page(kFirstBody, kReportingPage)); });
    s.Get("/second", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res, page(kSecondBody, kReportingPage));
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.report_count() > 0; }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(waitUntil([&] { return reported(seen, 0, [](auto& r) { return r.rfind("load /second ", 0) == 0; }); },
                        60s))
      << seen.all_reports() << shell.log();

  auto zoomed = [](double zoom) {
    return [zoom](const std::string& r) { return width_at_zoom(r, "size ", zoom); };
  };
  auto is = [](const std::string& expected) { return [expected](const std::string& r) { return r == expected; }; };
  auto loaded = [](const std::string& path) {
    return [path](const std::string& r) { return r.rfind("load " + path + " ", 0) == 0; };
  };
  const std::vector<std::string> ctrl_wheel_up = {"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"};
  const struct {
    std::string what;
    std::vector<std::string> keys;     // pressed on the main window
    std::vector<std::string> command;  // or a command of its own
    std::function<bool(const std::string&)> expect;
    bool again = false;  // the keys are pressed again until the page reports (focus reaches it on its own queue)
  } rows[] = {
      {"Ctrl+plus zooms in a step", {"ctrl+plus"}, {}, zoomed(1.1)},
      {"Ctrl+= too", {"ctrl+equal"}, {}, zoomed(1.25)},
      {"Ctrl+minus zooms out a step", {"ctrl+minus"}, {}, zoomed(1.1)},
      {"Ctrl+0 is actual size", {"ctrl+0"}, {}, zoomed(1.0)},
      {"below actual size", {"ctrl+minus"}, {}, zoomed(0.9)},
      {"Ctrl+wheel up zooms in", {}, ctrl_wheel_up, zoomed(1.0)},
      {"Alt+Left goes back", {"alt+Left"}, {}, loaded("/")},
      {"Alt+Right goes forward", {"alt+Right"}, {}, loaded("/second")},
      {"the mouse's back button", {}, {"xdotool", "click", "8"}, loaded("/")},
      {"the mouse's forward button", {}, {"xdotool", "click", "9"}, loaded("/second")},
      {"F5 reloads the page shown", {"F5"}, {}, loaded("/second")},
      {"Ctrl+F finds text as it is typed", {"ctrl+f", "z", "e", "b", "r", "a"}, {}, is("selected zebra")},
      {"Escape leaves find", {"Escape"}, {}, is("size 1280x775")},
      {"and the keys reach the page again", {"k"}, {}, is("key k"), true},
      {"Ctrl+minus once more, to be kept", {"ctrl+minus"}, {}, zoomed(0.9)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t from = seen.report_count();
    if (!row.keys.empty()) ASSERT_TRUE(shell.press(row.keys));
    auto pressed = Clock::now();
    if (!row.command.empty()) ASSERT_TRUE(shell.run_tool(row.command));
    // Each row starts where the one before ended.
    ASSERT_TRUE(waitUntil([&] {
      if (row.again && Clock::now() - pressed > 3s) {
        shell.press(row.keys);
        pressed = Clock::now();
      }
      return reported(seen, from, row.expect);
    }, 30s))
        << seen.all_reports() << shell.log();
  }
  EXPECT_EQ(seen.count_requests("/second"), 2u) << "loaded, reloaded by F5; back and forward keep their pages";

  // A page without a leave question quits at once; the next start keeps the zoom.
  ASSERT_TRUE(quit(shell));
  ASSERT_EQ(shell.wait_shell_exit(30s), 0) << shell.log();
  const size_t from = seen.report_count();
  ASSERT_TRUE(shell.restart_shell());
  EXPECT_TRUE(waitUntil([&] { return reported(seen, from, [](auto& r) { return width_at_zoom(r, "load / ", 0.9); }); },
                        60s))
      << seen.all_reports() << shell.log();
}

// F11 and Escape need a window manager, which the other tests do without.
TEST(BrowserKeys, F11TogglesFullScreenAndEscapeLeavesIt) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page("", kReportingPage)); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.start_window_manager());
  ASSERT_TRUE(waitUntil([&] { return seen.report_count() > 0; }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  size_t from = seen.report_count();
  ASSERT_TRUE(shell.press({"F11"}));
  EXPECT_TRUE(waitUntil([&] { return reported(seen, from, [](auto& r) { return r.rfind("size 1400x", 0) == 0; }); }, 30s))
      << seen.all_reports();
  from = seen.report_count();
  ASSERT_TRUE(shell.press({"Escape"}));
  EXPECT_TRUE(waitUntil([&] { return reported(seen, from, [](auto& r) { return r.rfind("size 1280x", 0) == 0; }); }, 30s))
      << seen.all_reports();
}

namespace {

// Another site on this machine (127.0.0.2 is no app host), serving a frame
// that asks for notifications and tells its parent the answer.
struct OtherSite {
  httplib::Server server;
  int port = 0;
  std::thread thread;

  OtherSite() {
    server.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res, "<!doctype html><body style='height:100vh'><script>document.onclick = function () {"
                      "Notification.requestPermission().then(function (p) {"
                      "parent.postMessage('frame answer ' + p, '*'); }); };</script></body>");
    });
    keepPortToItself(server);
    port = server.bind_to_any_port("127.0.0.2");
    if (port > 0) thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~OtherSite() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

// The app asks once, in the bar; the answer is kept across a restart. A frame
// of another site is refused without a bar. Notifications reach the desktop.
TEST(PermissionRequests, TheAppAsksOnceOtherSitesAreRefusedUnasked) {
  OtherSite other;
  ASSERT_GT(other.port, 0);
  const std::string frame = "http://127.0.0.2:" + std::to_string(other.port) + "/frame";
  Seen seen;
  AppServer app(&seen, [&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      // The frame over the upper half of the window, the app's page below.
      serve_html(res, page("<iframe style='position:fixed;left:0;top:0;width:100%;height:300px;border:0' src='" +
                               frame + "'></iframe><div style='height:100vh'></div>",
                           R"(
        report('permission at start ' + Notification.permission);
        addEventListener('message', function (e) { report(e.data); });
        // Asked on a click, as a page must.
        document.onclick = function () {
          Notification.requestPermission().then(function (p) {
            report('answer ' + p);
            if (p === 'granted') new Notification('Invoice saved', {body: 'INV-000042 printed'});
          });
        };
        report('ready');)"));
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  const std::string bus_log = shell.home() + "/bus.log";
  ASSERT_TRUE(shell.start_tool({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"}, bus_log));

  const std::string asked = "permission notifications " + app_origin() + " asked";
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("ready"); }, 60s)) << shell.log();
  ASSERT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tillwise$", "windowfocus",
                              "mousemove", "--window", "%1", "20", "100", "click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("frame answer denied"); }, 60s)) << seen.all_reports() << shell.log();
  EXPECT_EQ(shell.log().find("main view: permission "), std::string::npos)
      << "the frame's request reached no question\n" << shell.log();
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.wait_trace(asked)) << seen.all_reports() << shell.log();
  EXPECT_TRUE(seen.has_report("permission at start default")) << seen.all_reports();

  // Alt+A is the bar's Allow.
  ASSERT_TRUE(shell.press({"alt+a"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("answer granted"); }, 30s)) << seen.all_reports() << shell.log();
  EXPECT_TRUE(waitUntil([&] {
    const std::string bus = readFile(bus_log);
    return bus.find("\"Invoice saved\"") != std::string::npos && bus.find("\"INV-000042 printed\"") != std::string::npos;
  }, 30s)) << readFile(bus_log);
  EXPECT_NE(readFile(shell.home() + "/.config/in.orvane.kassora/settings.ini")
                .find("notifications-allowed=" + app_origin()),
            std::string::npos);

  // The next start knows the answer: no bar, and the page sees it from the start.
  ASSERT_TRUE(quit(shell));
  ASSERT_EQ(shell.wait_shell_exit(30s), 0) << shell.log();
  const size_t from = seen.report_count();
  ASSERT_TRUE(shell.restart_shell());
  ASSERT_TRUE(waitUntil([&] { return reported(seen, from, [](auto& r) { return r == "ready"; }); }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(waitUntil([&] { return reported(seen, from, [](auto& r) { return r == "answer granted"; }); }, 60s))
      << seen.all_reports() << shell.log();
  EXPECT_TRUE(reported(seen, from, [](auto& r) { return r == "permission at start granted"; })) << seen.all_reports();
  EXPECT_EQ(shell.count_trace(asked), 1u) << shell.log();
}

// A page whose web process hangs does not keep the window (WebKit gives up on it).
TEST(ClosingTheWindow, APageThatNeverAnswersDoesNotKeepTheWindow) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page("", "report('ready');")); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("ready"); }, 60s)) << shell.log();
  ASSERT_TRUE(shell.kill_web_processes(SIGSTOP));  // they end with the shell's process group
  ASSERT_TRUE(quit(shell));
  EXPECT_EQ(shell.wait_shell_exit(60s), 0) << shell.log();
}
