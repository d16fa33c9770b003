// What the main window adds to the web app, as a browser does, in the real
// loopback shell: the close question of a page with unsaved input, the
// keyboard's browser keys (zoom, back and forward, reload, find, full
// screen), zoom kept across a restart, and permission requests.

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

}  // namespace

// Closing with a half-entered invoice asks; Stay keeps the window and what was
// typed, Leave (on Quit) ends the shell.
TEST(ClosingTheWindow, AsksAPageWithInputAndKeepsItOnStay) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page(kFormBody, kFormPage)); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("ready"); }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.press({"a", "b"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("typed ab"); }, 30s)) << seen.all_reports();

  // Close Window: the page is asked, the cashier stays (Enter is Stay).
  ASSERT_TRUE(shell.press({"ctrl+w"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("asked"); }, 30s)) << seen.all_reports() << shell.log();
  ASSERT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Unsaved changes$",
                              "windowfocus", "--sync", "key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return !window_shown(shell, "^Unsaved changes$"); }, 30s));
  // Well past the shell's wait for an answer: the window and its text are still there.
  ASSERT_TRUE(shell.press({"c"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("typed abc"); }, 30s)) << seen.all_reports() << shell.log();
  EXPECT_EQ(shell.wait_shell_exit(12s), -1) << "the shell ended on Stay\n" << shell.log();
}

TEST(ClosingTheWindow, QuitAsksAndLeaveEndsTheShell) {
  Seen seen;
  AppServer app(&seen, [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { serve_html(res, page(kFormBody, kFormPage)); });
  });
  ASSERT_TRUE(app.start());
  ShellSession shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("ready"); }, 60s)) << shell.log();
  ASSERT_TRUE(shell.focus_page());
  ASSERT_TRUE(shell.press({"x"}));
  ASSERT_TRUE(waitUntil([&] { return seen.has_report("typed x"); }, 30s)) << seen.all_reports();

  ASSERT_TRUE(shell.press({"ctrl+q"}));
  ASSERT_TRUE(shell.run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Unsaved changes$",
                              "windowfocus", "--sync", "key", "--clearmodifiers", "alt+l"}));
  EXPECT_EQ(shell.wait_shell_exit(30s), 0) << shell.log();
}
