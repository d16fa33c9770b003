// The main window's features in the real loopback shell: the offline page and
// its retry cycle, which failures must not bring it, the injected page
// script's bar and notices, Reload, and downloads.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <deque>

#include <gtest/gtest.h>

#include "shell_session.h"
#include "loopback_port.h"

using namespace shell_session;
namespace fs = std::filesystem;

namespace {

const std::string kApp = "http://127.0.0.1:" + std::to_string(shell_session::app_port()) + "/";
const std::string kOfflinePage = "kassora://localhost/offline.html";
// With the network up (the session's network monitor says so), the app that
// does not answer is the Tillwise server not answering.
const std::string kServerDownPage = kOfflinePage + "?reason=server";

// Pages post what they observed with report(text).
const char* kReportScript = "function report(s){return fetch('/report',{method:'POST',body:s});}";

std::string page(const std::string& title, const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title><script>" + kReportScript +
         script + "</script></head><body><p>" + title + "</p></body></html>";
}

void serve_html(httplib::Response& res, const std::string& html, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

// An https server on a free loopback port with a certificate nobody trusts.
struct TlsServer {
  httplib::SSLServer server;
  int port;
  std::thread thread;

  explicit TlsServer(const TempCertificate& certificate)
      : server(certificate.cert.c_str(), certificate.key.c_str()) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    keepPortToItself(server);
    port = server.bind_to_any_port("127.0.0.1");
    if (port > 0) thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~TlsServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};


}  // namespace

TEST(OfflinePage, ShownWhileTheAppIsDownAndLeftByRetryOrByItself) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page("app", "")); });
  });
  ASSERT_TRUE(app.hold_down());
  ShellSession shell;
  ASSERT_TRUE(shell.start());

  // Nothing listens on the app port: the first load fails and the offline page shows.
  ASSERT_TRUE(shell.wait_trace("committed " + kServerDownPage)) << shell.log();
  // Its timer tries the app again after 20 s; still down, the offline page comes back.
  ASSERT_TRUE(shell.wait_trace("committed " + kServerDownPage, 2, 60s)) << shell.log();

  // The app is back: Retry loads it at once, long before the next timer.
  // Keys pressed before the page has finished loading can reach it before its
  // script has given Retry its handler, so wait for the load's end first.
  // No click first: the page gets mouse and key events through separate
  // queues, so a Tab could overtake the click, and the click would then take
  // the focus back from Retry.
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string text = shell.log();
        const size_t shown = text.rfind("main view: committed " + kServerDownPage + "\n");
        return shown != std::string::npos &&
               text.find("main view: finished " + kServerDownPage + "\n", shown) != std::string::npos;
      },
      30s))
      << shell.log();
  ASSERT_TRUE(shell.press({"Tab", "Return"}));
  EXPECT_TRUE(shell.wait_trace("committed " + kApp, 1, 12s)) << shell.log();
  // The server records a request once it has answered; the page may be faster.
  EXPECT_TRUE(waitUntil([&] { return seen.count_requests("/") == 1; }, 10s));

  // Reload while the app is down again: the app URL fails, the offline page returns,
  // and once the app is up it comes back by itself within the 20 s cycle.
  ASSERT_TRUE(app.hold_down());
  ASSERT_TRUE(shell.press({"ctrl+r"}));
  ASSERT_TRUE(shell.wait_trace("committed " + kServerDownPage, 3, 30s)) << shell.log();
  ASSERT_TRUE(app.start());
  EXPECT_TRUE(shell.wait_trace("committed " + kApp, 2, 30s)) << shell.log();
}

TEST(OfflinePage, NotShownForTlsFailuresErrorPagesOrRefusedNavigations) {
  TempCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  TlsServer tls(certificate);
  ASSERT_GT(tls.port, 0);
  LoopbackPort hung = bindLoopbackPort(true);  // takes connections, never answers
  ASSERT_GT(hung.port, 0);
  const std::string tls_url = "https://127.0.0.1:" + std::to_string(tls.port) + "/";
  const std::string hung_url = "http://127.0.0.1:" + std::to_string(hung.port) + "/";

  // The app answers with an error page whose script goes, one after the other,
  // to the addresses the test hands out through /next.
  std::mutex mutex;
  std::deque<std::string> next;
  Seen seen;
  AppServer app(&seen, [&](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res,
                 page("broken", "function poll(){fetch('/next').then(r=>r.text()).then(u=>{"
                                "if(!u)return setTimeout(poll,100);"
                                "report('going '+u).then(()=>{location.href=u;setTimeout(poll,100);});});}"
                                "poll();"),
                 500);
    });
    s.Get("/next", [&](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      res.set_header("Cache-Control", "no-store");
      if (!next.empty()) {
        res.set_content(next.front(), "text/plain");
        next.pop_front();
      }
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell({"KASSORA_LOAD_TIMEOUT_MS=3000"});
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_trace("committed " + kApp)) << shell.log();  // the 500 page is shown as it is

  // A certificate failure leaves the toolkit's own error page, not the offline page.
  {
    std::lock_guard<std::mutex> lock(mutex);
    next.push_back(tls_url);
  }
  ASSERT_TRUE(waitUntil([&] { return shell.log().find("main view: failed: g-tls-error-quark") != std::string::npos; },
                         30s))
      << shell.log();
  ASSERT_TRUE(shell.wait_trace("committed " + tls_url)) << shell.log();

  // Back to the app; a navigation the policy refuses changes nothing, and then
  // the hung server: the watchdog gives up on it and the offline page shows,
  // which also proves the hook was live during the failures before.
  {
    std::lock_guard<std::mutex> lock(mutex);
    next.push_back("file:///etc/hostname");
    next.push_back(hung_url);
  }
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.press({"ctrl+r"}));
  ASSERT_TRUE(shell.wait_trace("committed " + kServerDownPage, 1, 30s)) << shell.log();
  EXPECT_TRUE(seen.has_report("going file:///etc/hostname")) << seen.all_reports() << shell.log();
  EXPECT_TRUE(seen.has_report("going " + hung_url)) << seen.all_reports() << shell.log();
  EXPECT_EQ(shell.count_trace("committed " + kServerDownPage), 1u) << shell.log();
  EXPECT_TRUE(waitUntil([&] { return seen.count_requests("/") == 2; }, 10s)) << seen.count_requests("/");
}

// A scripted top-frame navigation to an outside host that never answers goes
// to the system opener at once; it is not the app going offline.
TEST(OfflinePage, OutsideHostThatNeverAnswersGoesToTheOpenerNotOffline) {
  LoopbackPort hung = bindLoopbackPort(true);  // takes connections, never answers
  ASSERT_GT(hung.port, 0);
  const std::string outside = "http://localhost.:" + std::to_string(hung.port) + "/pay";
  Seen seen;
  AppServer app(&seen, [&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      serve_html(res, page("app", "setTimeout(function(){location.href='" + outside + "';},300);"
                                  "setInterval(function(){report('beat');},500);"));
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell({"KASSORA_LOAD_TIMEOUT_MS=3000"});
  std::string opened = shell.install_stand_in_opener({"http", "https"});
  ASSERT_TRUE(shell.start());
  EXPECT_TRUE(waitUntil([&] { return readFile(opened) == outside + "\n"; }, 60s)) << readFile(opened) << shell.log();
  // Well past the watchdog: the app page is still there and was never replaced.
  size_t beats = seen.report_count();
  ASSERT_TRUE(waitUntil([&] { return seen.report_count() >= beats + 12; }, 60s));
  EXPECT_EQ(shell.count_trace("committed " + kServerDownPage), 0u) << shell.log();
  EXPECT_EQ(seen.count_requests("/"), 1u);
}

// The window's web process is killed: the window loads the app again; killed
// again and again, it says the page stopped working.
TEST(MainWindow, LoadsTheAppAgainWhenItsWebProcessDies) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page("app", "report('up');")); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.report_count() == 1; }, 60s)) << shell.log();

  ASSERT_TRUE(shell.kill_web_processes());
  EXPECT_TRUE(waitUntil([&] { return seen.report_count() == 2; }, 60s)) << shell.log();
  EXPECT_TRUE(waitUntil([&] { return seen.count_requests("/") == 2; }, 10s)) << seen.count_requests("/");
  EXPECT_NE(shell.log().find("main window: the web process crashed; loading the app again"), std::string::npos)
      << shell.log();

  // Again and again within a minute: the network is not to blame, so the
  // window says the page stopped working, and Reload brings the app back.
  const std::string stopped = "committed " + kOfflinePage + "?reason=crashed";
  for (int kill = 0; kill < 6 && shell.count_trace(stopped) == 0; ++kill) {
    const size_t reports = seen.report_count();
    ASSERT_TRUE(shell.kill_web_processes());
    ASSERT_TRUE(waitUntil([&] { return seen.report_count() > reports || shell.count_trace(stopped) > 0; }, 60s))
        << shell.log();
  }
  ASSERT_EQ(shell.count_trace(stopped), 1u) << shell.log();
  EXPECT_EQ(shell.count_trace("committed " + kOfflinePage) + shell.count_trace("committed " + kServerDownPage), 0u) << "not the offline page\n" << shell.log();
  EXPECT_NE(shell.log().find("the web process crashed; showing that the page stopped working"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return shell.count_trace("finished " + kOfflinePage + "?reason=crashed") > 0; }, 30s));
  const size_t reports = seen.report_count();
  ASSERT_TRUE(shell.press({"Tab", "Return"}));
  EXPECT_TRUE(waitUntil([&] { return seen.report_count() > reports; }, 30s)) << shell.log();
}

TEST(PageScript, OfflineBarUpdateNoticeAndOldAppNotice) {
  // Update manifest cases, one page each, in one session: only a newer version
  // with an https link is announced.
  struct Case {
    std::string manifest;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {R"({"version":"1.0.2","url":"https://example.com/dl","notes":"x"})", "Tillwise Desktop 1.0.2 available. Download"},
      {R"({"version":"1.0.1","url":"https://example.com/dl"})", ""},
      {R"({"version":"1.0.0","url":"https://example.com/dl"})", ""},
      {R"({"version":"2.0.0","url":"http://example.com/dl"})", ""},
  };
  std::atomic<int> current{0};
  Seen seen;
  AppServer app(&seen, [&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      // The browser reports itself offline while the document is parsed.
      serve_html(res, page("bar", R"(
        Object.defineProperty(navigator, 'onLine', {configurable: true, get: function () { return false; }});
        document.addEventListener('DOMContentLoaded', function () {
          var bar = function () { return document.querySelector('[role=alert]'); };
          var atParse = bar() ? bar().textContent : 'none';
          bar().querySelector('button').click();  // offline: Retry does nothing
          Object.defineProperty(navigator, 'onLine', {get: function () { return true; }});
          dispatchEvent(new Event('online'));
          var hidden = bar() === null;
          dispatchEvent(new Event('offline'));
          var shownAgain = bar() !== null;
          report('bar ' + atParse + ' | hidden ' + hidden + ' | shown again ' + shownAgain)
            .then(function () { location.href = '/case?n=0'; });
        });)"));
    });
    s.Get("/case", [&](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.get_param_value("n"));
      current = n;
      std::string next = n + 1 < static_cast<int>(cases.size()) ? "'/case?n=" + std::to_string(n + 1) + "'" : "null";
      // Every page checks for updates again; the old-app flag stays.
      serve_html(res, page("case", "sessionStorage.removeItem('kz_update_checked');var N=" + std::to_string(n) +
                                       ",NEXT=" + next + R"(;
        document.addEventListener('DOMContentLoaded', function () {
          var oldApp = false, update = '';
          function look() {
            for (var e of document.body.children) {
              if (e.textContent.indexOf('Kassora ab Tillwise hai.') === 0) oldApp = true;
              if (e.textContent.indexOf('Tillwise Desktop ') === 0) update = e.textContent;
            }
          }
          new MutationObserver(look).observe(document.body, {childList: true});
          setTimeout(function () {
            look();
            report('case ' + N + ' | old app ' + oldApp + ' | update ' + update)
              .then(function () { if (NEXT) location.href = NEXT; });
          }, 11000);
        });)"));
    });
    s.Get("/desktop/latest.json", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(cases[current].manifest, "application/json");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  fs::create_directories(shell.home() + "/Applications/Kassora.app");  // the former app is installed
  ASSERT_TRUE(shell.start());

  ASSERT_TRUE(waitUntil([&] { return seen.report_count() >= 1 + cases.size(); }, 120s)) << seen.all_reports();
  EXPECT_TRUE(seen.has_report(
      "bar No internet connection. Internet nahi hai, connection check karein.Retry | hidden true | shown again true"))
      << seen.all_reports();
  EXPECT_EQ(seen.count_requests("/"), 1u);  // Retry while offline did not reload
  for (size_t n = 0; n < cases.size(); ++n) {
    // The old-app notice shows once per session: on the first page only.
    std::string expected = "case " + std::to_string(n) + " | old app " + (n == 0 ? "true" : "false") +
                           " | update " + cases[n].notice;
    EXPECT_TRUE(seen.has_report(expected)) << expected << "\n" << seen.all_reports();
  }
  EXPECT_EQ(seen.count_requests("/desktop/latest.json"), cases.size());
}

TEST(MainWindow, ReloadReturnsToTheAppAndDownloadsLandInDownloads) {
  Seen seen;
  AppServer app(&seen, [&](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res, page("home", "report('home');"
                                   "if(!sessionStorage.getItem('deep')){sessionStorage.setItem('deep','1');"
                                   "location.href='/reports/march?view=1';}"));
    });
    // The deep page downloads three files in turn and reports each notice.
    s.Get("/reports/march", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res, page("deep", R"(
        document.addEventListener('DOMContentLoaded', function () {
          var files = ['/download/report', '/download/report', '/download/full'], i = 0;
          new MutationObserver(function (changes) {
            changes.forEach(function (c) { c.addedNodes.forEach(function (e) {
              if (e.getAttribute && e.getAttribute('role') === 'status' && /^Download/.test(e.textContent)) {
                report('notice ' + e.textContent).then(next);
              }
            }); });
          }).observe(document.body, {childList: true});
          function next() { if (i < files.length) location.href = files[i++]; else report('deep done'); }
          next();
        });)"));
    });
    s.Get("/download/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"report: March/April?.csv\"");
      res.set_content("day,total\n1,250\n", "text/csv");
    });
    s.Get("/download/full", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"full.txt\"");
      res.set_content("new content\n", "text/plain");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  // Every name a download of full.txt could take is already used.
  const fs::path downloads = fs::path(shell.home()) / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "full.txt") << "keep me\n";
  for (int n = 1; n <= 999; ++n) std::ofstream(downloads / ("full (" + std::to_string(n) + ").txt")) << n;
  ASSERT_TRUE(shell.start());

  ASSERT_TRUE(waitUntil([&] { return seen.has_report("deep done"); }, 60s)) << seen.all_reports() << shell.log();
  EXPECT_TRUE(seen.has_report("notice Downloaded: report_ March_April_.csv (saved in Downloads)")) << seen.all_reports();
  EXPECT_TRUE(seen.has_report("notice Downloaded: report_ March_April_ (1).csv (saved in Downloads)"))
      << seen.all_reports();
  EXPECT_TRUE(seen.has_report("notice Download failed. Please try again.")) << seen.all_reports();
  EXPECT_EQ(readFile(downloads / "report_ March_April_.csv"), "day,total\n1,250\n");
  EXPECT_EQ(readFile(downloads / "report_ March_April_ (1).csv"), "day,total\n1,250\n");
  EXPECT_EQ(readFile(downloads / "full.txt"), "keep me\n");
  EXPECT_EQ(readFile(downloads / "full (999).txt"), "999");

  // Ctrl+R on the deep page loads the app's start address, not the deep page again.
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.press({"ctrl+r"}));
  EXPECT_TRUE(waitUntil([&] { return seen.count_requests("/") == 2; }, 30s)) << seen.all_reports();
  EXPECT_EQ(seen.count_requests("/reports/march?view=1"), 1u);
}

// Downloads in a popup get the same care as the main window's, and a
// symbolic link where WebKit keeps the file while it arrives is never followed.
TEST(MainWindow, DownloadsInPopupsAndBesideSymlinksTouchNoOtherFile) {
  Seen seen;
  AppServer app(&seen, [&](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res, page("home", R"(
        document.addEventListener('DOMContentLoaded', function () {
          document.body.style.minHeight = '100vh';
          new MutationObserver(function (changes) {
            changes.forEach(function (c) { c.addedNodes.forEach(function (e) {
              if (e.getAttribute && e.getAttribute('role') === 'status') report('main notice ' + e.textContent);
            }); });
          }).observe(document.body, {childList: true});
          document.addEventListener('click', function () { window.open('/popup'); });
          location.href = '/download/report';
        });)"));
    });
    s.Get("/popup", [](const httplib::Request&, httplib::Response& res) {
      serve_html(res, page("popup", "location.href = '/download/invoice';"));
    });
    s.Get("/download/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
      res.set_content("day,total\n1,250\n", "text/csv");
    });
    s.Get("/download/invoice", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"invoice.pdf\"");
      res.set_content("new invoice\n", "application/pdf");
    });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  const fs::path downloads = fs::path(shell.home()) / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "invoice.pdf") << "keep me\n";
  const fs::path outside = fs::path(shell.home()) / "outside.txt";
  std::ofstream(outside) << "not yours\n";
  fs::create_symlink(outside, downloads / "report.csv.wkdownload");
  ASSERT_TRUE(shell.start());

  ASSERT_TRUE(waitUntil([&] { return seen.has_report("main notice Downloaded: report.csv (saved in Downloads)"); }, 60s))
      << seen.all_reports() << shell.log();
  EXPECT_EQ(readFile(outside), "not yours\n");
  EXPECT_TRUE(fs::is_symlink(downloads / "report.csv.wkdownload"));
  EXPECT_FALSE(fs::is_symlink(downloads / "report.csv"));
  EXPECT_EQ(readFile(downloads / "report.csv"), "day,total\n1,250\n");

  ASSERT_TRUE(shell.focus_page());  // a user's click opens the popup
  EXPECT_TRUE(waitUntil([&] { return readFile(downloads / "invoice (1).pdf") == "new invoice\n"; }, 60s))
      << shell.log();
  EXPECT_EQ(readFile(downloads / "invoice.pdf"), "keep me\n");
  EXPECT_FALSE(fs::exists(fs::path(shell.home()) / "invoice.pdf"));
  // Nothing is left behind of the folders the downloads arrived in.
  for (const auto& entry : fs::directory_iterator(downloads))
    EXPECT_EQ(entry.path().filename().string().rfind(".kassora-download-", 0), std::string::npos) << entry.path();
}

TEST(MainWindow, MenuBarItemsAndTheStatusLabel) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page("app", "")); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_trace("committed " + kApp)) << shell.log();

  // The application exports its menu bar and actions on the session bus.
  auto menus = [&] {
    return shell
        .tool_output({"gdbus", "call", "--session", "--dest", "in.orvane.kassora", "--object-path",
                      "/in/orvane/kassora/menus/menubar", "--method", "org.gtk.Menus.Start",
                      "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]"})
        .value_or("");
  };
  // The status item leaves "Printer: checking... / ..." once the refresher has read the agent's state.
  std::string menu;
  ASSERT_TRUE(waitUntil(
      [&] {
        menu = menus();
        return menu.find("<'app.printer-status'>, 'label': <'Printer: ") != std::string::npos &&
               menu.find("'Printer: checking...") == std::string::npos;
      },
      60s))
      << menu;

  // The window's WM_CLASS is the desktop entry's StartupWMClass, so the dock groups it under the launcher.
  EXPECT_TRUE(shell.run_tool({"xdotool", "search", "--onlyvisible", "--class", "^in\\.orvane\\.kassora$"})) << shell.log();

  // GNOME's classic menu bar: File, Edit, View, Printer, Help, in this order.
  std::vector<size_t> at;
  // Each with its access key (Alt and the underlined letter).
  for (const char* submenu : {"_File", "_Edit", "_View", "_Printer", "_Help"}) {
    at.push_back(menu.find(std::string("{'label': <'") + submenu + "'>, ':submenu'"));
    ASSERT_NE(at.back(), std::string::npos) << submenu << "\n" << menu;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << menu;
  for (const char* gone : {"'Window'", "'Minimize'"}) EXPECT_EQ(menu.find(gone), std::string::npos) << gone;
  // Each item, with the key shown beside it where it has one. Attributes come
  // in any order, so an item is the braces around its label.
  auto item = [&](const std::string& label) {
    size_t at = menu.find("'label': <'" + label + "'>");
    if (at == std::string::npos) return std::string();
    size_t open = menu.rfind('{', at);
    return menu.substr(open, menu.find('}', at) - open + 1);
  };
  const struct {
    const char *label, *action, *accel;
  } items[] = {
      {"Close Window", "app.close-window", "<Primary>w"},
      {"Quit", "app.quit", "<Primary>q"},
      {"Copy", "app.edit-copy", "<Primary>c"},
      {"Reload Tillwise", "app.reload", "<Primary>r"},
      {"Reload Page", "app.reload-page", "F5"},
      {"Back", "app.go-back", "<Alt>Left"},
      {"Zoom In", "app.zoom-in", "<Primary>plus"},
      {"Actual Size", "app.zoom-reset", "<Primary>0"},
      {"Find...", "app.find", "<Primary>f"},
      {"Full Screen", "app.full-screen", "F11"},
      {"Printer setup...", "app.printer-setup", ""},
      {"Remove print agent", "app.printer-remove", ""},
      {"Keyboard Shortcuts", "app.shortcuts", "<Primary>question"},
      {"Save support report...", "app.support-report", ""},
      {"About Tillwise", "app.about", ""},
      {"Tillwise Desktop v1.0.1", "app.version", ""},
  };
  for (const auto& expected : items) {
    std::string found = item(expected.label);
    EXPECT_NE(found.find(std::string("'action': <'") + expected.action + "'>"), std::string::npos)
        << expected.label << "\n" << menu;
    EXPECT_EQ(found.find("'accel'") != std::string::npos, *expected.accel != 0) << found;
    if (*expected.accel) EXPECT_NE(found.find(expected.accel), std::string::npos) << found;
  }
  // The printer items sit in sections of their own, so separators come between them.
  for (const char* alone : {"[{'action': <'app.printer-setup'>, 'label': <'Printer setup...'>}]",
                            "[{'action': <'app.printer-remove'>, 'label': <'Remove print agent'>}]"}) {
    EXPECT_NE(menu.find(alone), std::string::npos) << alone << "\n" << menu;
  }
  const size_t label_start = menu.find("'Printer: ") + 1;
  const std::string status_label = menu.substr(label_start, menu.find('\'', label_start) - label_start);
  EXPECT_TRUE(status_label.rfind("Printer: agent missing / ", 0) == 0 ||
              status_label.rfind("Printer: not set up / ", 0) == 0 ||
              status_label.rfind("Printer: agent stopped / ", 0) == 0 ||
              status_label.rfind("Printer: connected (", 0) == 0)
      << status_label;

  // The version item only informs; the status item opens printer setup, so
  // it reads as a normal item.
  std::string actions = shell
                            .tool_output({"gdbus", "call", "--session", "--dest", "in.orvane.kassora", "--object-path",
                                          "/in/orvane/kassora", "--method", "org.gtk.Actions.DescribeAll"})
                            .value_or("");
  for (const char* state : {"'reload': (true", "'printer-setup': (true", "'printer-remove': (true",
                            "'version': (false", "'printer-status': (true"}) {
    EXPECT_NE(actions.find(state), std::string::npos) << state << "\n" << actions;
  }

  // Ctrl+? opens the keyboard shortcuts; Help > About opens the About window.
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.press({"ctrl+question"}));
  EXPECT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Keyboard Shortcuts$"}))
      << shell.log();
  ASSERT_TRUE(shell.run_tool({"gdbus", "call", "--session", "--dest", "in.orvane.kassora", "--object-path",
                              "/in/orvane/kassora", "--method", "org.gtk.Actions.Activate", "about", "[]", "{}"}));
  EXPECT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^About Tillwise$"}))
      << shell.log();

  // The menu's shortcuts are bound: Ctrl+W closes the focused About window.
  ASSERT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^About Tillwise$",
                              "windowfocus", "--sync"}));
  ASSERT_TRUE(shell.run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+w"}));
  EXPECT_TRUE(waitUntil(
      [&] { return !shell.run_tool({"xdotool", "search", "--onlyvisible", "--name", "^About Tillwise$"}); }, 30s))
      << shell.log();
  EXPECT_EQ(shell.log().find("g_action_name_is_valid"), std::string::npos) << shell.log();

  // Help > Save support report... writes the archive into Downloads, with the
  // shell's own recent lines of standard error in it (its traces are there too).
  ASSERT_TRUE(shell.run_tool({"gdbus", "call", "--session", "--dest", "in.orvane.kassora", "--object-path",
                              "/in/orvane/kassora", "--method", "org.gtk.Actions.Activate", "support-report", "[]",
                              "{}"}));
  const std::string archive = shell.home() + "/Downloads/kassora-support-report.tar.gz";
  const std::string unpacked = shell.home() + "/unpacked";
  std::filesystem::create_directories(unpacked);
  EXPECT_TRUE(waitUntil([&] { return shell.run_tool({"tar", "-xzf", archive, "-C", unpacked}); }, 60s)) << shell.log();
  std::string warnings = readFile(unpacked + "/kassora-support-report/shell-warnings.txt");
  EXPECT_NE(warnings.find("committed " + kApp), std::string::npos) << warnings;
  EXPECT_NE(readFile(unpacked + "/kassora-support-report/versions.txt").find("WebKitGTK "), std::string::npos);
}

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The agent's files damaged or replaced by special files: the shell starts,
// its watcher skips what is no regular file with one log line each time the
// file turns into one, reads damaged members as their defaults, and lives on.
TEST(MainWindow, SurvivesTheAgentsFilesWhateverTheyHold) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page("app", "")); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  const std::string data = shell.home() + "/.local/share/kassora";
  std::filesystem::create_directories(data);
  const std::string status = data + "/status.json", config = data + "/config.json";
  ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);  // read at start on the UI thread
  ASSERT_EQ(mkfifo(status.c_str(), 0600), 0);
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_trace("committed " + kApp)) << shell.log();

  const std::string skipped = "status file " + status + " skipped: not a regular file\n";
  ASSERT_TRUE(waitUntil([&] { return count_of(shell.log(), skipped) == 1; }, 60s)) << shell.log();
  // The file of the issue, and the FIFO again, in turns: a second "skipped"
  // line can only come after the watcher has read the damaged file.
  auto put = [&](const std::string& text) {
    writeFile(status + ".new", text);
    std::filesystem::rename(status + ".new", status);
  };
  std::string entry = R"({"address":"127.0.0.1:9","name":"Counter","printer_id":3,"job_id":7,"outcome":"failed",)"
                      R"("printer_status":"out of paper","error":"printer out of paper","time":"t",)";
  const std::string damaged = R"({"printers":[)" + entry + R"("confirmed":1},)" + entry +
                              R"("confirmed":"yes","job_id":"8"},)" + entry + R"("confirmed":null,"name":5,"printer_id":{}}]})";
  bool fifo = true;
  ASSERT_TRUE(waitUntil([&] {
    if (count_of(shell.log(), skipped) == 2) return true;
    if (fifo) {
      put(damaged);
    } else {
      // Swapped in whole: a missing file in between would also start a new "skipped" line.
      std::filesystem::remove(status + ".fifo");
      mkfifo((status + ".fifo").c_str(), 0600);
      std::filesystem::rename(status + ".fifo", status);
    }
    fifo = !fifo;
    return false;
  }, 90s)) << shell.log();

  // 5 MB of "[", then a link to /dev/zero: skipped, neither read.
  put(std::string(5 << 20, '['));
  ASSERT_TRUE(waitUntil([&] { return shell.log().find(" skipped: larger than ") != std::string::npos; }, 60s))
      << shell.log();
  std::filesystem::create_symlink("/dev/zero", status + ".link");
  std::filesystem::rename(status + ".link", status);
  ASSERT_TRUE(waitUntil([&] { return count_of(shell.log(), skipped) == 3; }, 60s)) << shell.log();

  EXPECT_EQ(kill(shell.shell_pid(), 0), 0) << "the shell lives on\n" << shell.log();
  std::string proc = readFile("/proc/" + std::to_string(shell.shell_pid()) + "/status");
  size_t rss = proc.find("VmRSS:");
  ASSERT_NE(rss, std::string::npos);
  EXPECT_LT(std::stoul(proc.substr(rss + 6)), 600u * 1024) << "kB; nothing of the big files stays";
  EXPECT_EQ(shell.log().find("print failure watch:"), std::string::npos) << shell.log();
  EXPECT_EQ(shell.log().find("background job ended"), std::string::npos) << shell.log();
}

}  // namespace
