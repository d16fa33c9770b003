// The printer setup page in WebKitGTK under its own Xvfb and session bus,
// driven through a shop user's path by the printer probe, with the real agent,
// the stand-in server and the virtual printer.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "private_cups.h"
#include "files.h"
#include "test_root.h"
#include "stand_in_commands.h"
#include "test_network.h"
#include "wait.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

class PrinterPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = home_dir_.path;
    writeSystemctlStandIn(home_ / "bin");
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms(0700));
    x_ = startXSession(home_);
    ASSERT_EQ(x_.error, "");
  }

  void TearDown() override {
    // The agent that the stand-in service manager started goes with the test.
    std::string pid = readFile(home_ / "unit.pid");
    if (!pid.empty()) kill(std::atoi(pid.c_str()), SIGKILL);
    for (pid_t agent : agent_processes()) kill(agent, SIGKILL);
  }

  // Processes of this home's agent: the installed one run with this home's
  // configuration, or a copy in this home.
  std::vector<pid_t> agent_processes() const {
    std::string copy = (home_ / ".local/share/kassora/kassora-print-agent").string();
    std::string installed = std::string(KASSORA_AGENT_DIR) + "/kassora-print-agent";
    std::string config = (home_ / ".local/share/kassora/config.json").string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::string cmdline = readFile(entry.path() / "cmdline");
      bool mine = cmdline.rfind(copy + '\0', 0) == 0 ||
                  (cmdline.rfind(installed + '\0', 0) == 0 && cmdline.find('\0' + config + '\0') != std::string::npos);
      if (mine) found.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return found;
  }

  // Runs the probe on the test's display and session bus; its report as name -> value.
  std::map<std::string, std::string> run_probe(const std::vector<std::string>& args) {
    std::vector<std::string> env = {
        "HOME=" + home_.string(),
        "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
        // Mesa's shader cache goes here, else under the passwd home (not HOME).
        "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
        "TMPDIR=" + testRoot(),
        "PATH=" + (home_ / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "DISPLAY=" + x_.displayName,
        "DBUS_SESSION_BUS_ADDRESS=" + x_.busAddress,
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        "COMPUTERNAME=Counter 7",
        "KASSORA_TEST_SERVER_URL=" + server_url_,
        "KASSORA_TEST_PID=" + std::to_string(getpid()),
        "KASSORA_PROBE_PRINTER_CONTROL=" + (home_ / "printer-control").string(),
        "KASSORA_PROBE_PRINTER_OUT=" + (home_ / "printer.out").string(),
        // Notifications go to the probe's stand-in service on the private bus.
        "GNOTIFICATION_BACKEND=freedesktop",
        // Not UTC, so that a time shown in UTC would not pass for local time.
        "TZ=Asia/Kolkata",
        "KASSORA_PROBE_SCREENSHOTS=" + screenshot_dir(),
    };
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    fs::path report = home_ / "report.txt";
    std::vector<std::string> argv = {KASSORA_PRINTER_PROBE_BIN, report.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child probe(argv, env);
    EXPECT_EQ(probe.waitExit(300s), 0) << "the probe did not finish";
    std::map<std::string, std::string> lines;
    std::istringstream in(readFile(report));
    for (std::string line; std::getline(in, line);) {
      size_t colon = line.find(": ");
      if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
  }

  // This test's screenshots, kept in the build folder for review.
  static std::string screenshot_dir() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(KASSORA_SCREENSHOT_DIR) + "/" + (test ? test->name() : "other");
  }

  static nlohmann::json state(const std::string& text) {
    // Steps that report a busy label put it, and a space, before the state.
    size_t brace = text.find('{');
    nlohmann::json parsed = nlohmann::json::parse(brace == std::string::npos ? "" : text.substr(brace), nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << text;
    return parsed;
  }

  ScratchDir home_dir_;
  fs::path home_;
  XSession x_;
  std::string server_url_;
  std::vector<std::string> extra_env_;  // "NAME=value" for the probe and what it runs
};

TEST_F(PrinterPageTest, AgentMissing) {
  fs::path empty = home_ / "no-resources";
  fs::create_directories(empty);
  auto report = run_probe({empty.string(), "missing"});
  EXPECT_EQ(report["window opened"], "yes");
  EXPECT_EQ(report["title"], "Printer setup - Tillwise");
  nlohmann::json start = state(report["start"]);
  EXPECT_EQ(start["m1"], "msg err|Printer agent nahi mila. Tillwise dobara install karein.|"
                        "The printer agent is missing. Install Tillwise again.");
  EXPECT_EQ(start["station"], "Counter 7");
  EXPECT_EQ(start["s2"], "true");
  EXPECT_EQ(start["form"], true);
  EXPECT_EQ(report["marker"], "yes");
}

TEST_F(PrinterPageTest, UnreachableServerIsNotAWrongPassword) {
  server_url_ = "http://127.0.0.1:1";  // nothing listens there
  auto report = run_probe({KASSORA_AGENT_DIR, "unreachable"});
  nlohmann::json s = state(report["pairing"]);
  EXPECT_THAT(s["m1"].get<std::string>(),
              StartsWith("msg err|Server se connect nahi hua. Internet check karein.|"
                         "Could not reach the server. Check the internet."));
  // The agent's own words only in the details line.
  EXPECT_THAT(s["d1"].get<std::string>(), StartsWith("Details: login failed: "));
  EXPECT_EQ(s["focus"], "password") << "focus returns to the field to correct";
  EXPECT_EQ(s["password"], "");
  EXPECT_EQ(s["form"], true);
}

TEST_F(PrinterPageTest, FirstRunPromptOnlyForAnUnpairedPcWithoutMarker) {
  fs::path config = home_ / ".local/share/kassora/config.json";
  fs::path marker = home_ / ".local/share/in.orvane.kassora/printer_setup_shown";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* window;
    bool marker_after;
  };
  const std::vector<Case> cases = {
      {"paired", [&] { writeFile(config, R"({"token":"t","station_id":3})"); }, "no", false},
      {"marker is a folder", [&] { fs::create_directories(marker); }, "no", true},
      {"unpaired (token but no station)", [&] { writeFile(config, R"({"token":"t","station_id":0})"); }, "yes", true},
      {"shown before", [] {}, "no", true},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) != "shown before") fs::remove_all(marker);
    c.arrange();
    auto report = run_probe({KASSORA_AGENT_DIR, "prompt"});
    EXPECT_EQ(report["window opened"], c.window) << c.name;
    EXPECT_EQ(fs::exists(marker), c.marker_after) << c.name;
  }
}

// Stands in for the print agent where only timing matters: "--test" sleeps
// for the seconds in $HOME/agent-delay and answers with its run number.
constexpr const char* kSleepingAgent = R"SH(#!/bin/sh
case " $* " in
  *" --test "*) ;;
  *) echo "[]"; exit 0 ;;
esac
delay=$(cat "$HOME/agent-delay" 2>/dev/null || echo 0)
n=$(( $(cat "$HOME/agent-runs" 2>/dev/null || echo 0) + 1 ))
echo $n > "$HOME/agent-runs"
sleep "$delay"
echo $(( $(cat "$HOME/agent-finished" 2>/dev/null || echo 0) + 1 )) > "$HOME/agent-finished"
echo "test run $n"
)SH";

// Results reach the page whose call they answer, however long the command
// took and however often the window was closed and opened again; the engine
// must not fall over when it later tidies up its script contexts.
TEST_F(PrinterPageTest, WindowOpenedAndClosedTwentyTimesWithSlowCommandsKeepsAnswering) {
  fs::path agent_dir = home_ / "standin";
  writeFile(agent_dir / "kassora-print-agent", kSleepingAgent, 0755);
  auto report = run_probe({agent_dir.string(), "soak"});
  for (int round = 1; round <= 20; ++round)
    EXPECT_EQ(report["round " + std::to_string(round)], "ok:test run " + std::to_string(round)) << round;
  EXPECT_EQ(report["after quiet"], "ok:test run 21");
  for (const auto& [name, value] : report) EXPECT_EQ(name.find("close"), std::string::npos) << name << ": " << value;
}

TEST_F(PrinterPageTest, ResultForAPageThatWasReplacedSettlesNothing) {
  fs::path agent_dir = home_ / "standin";
  writeFile(agent_dir / "kassora-print-agent", kSleepingAgent, 0755);
  auto report = run_probe({agent_dir.string(), "late"});
  EXPECT_EQ(report["after the old result"], "[]");
  EXPECT_EQ(report["own result"], R"(["ok:test run 2"])");
}

TEST_F(PrinterPageTest, ShopUserSetsUpThePcAndLaterRemovesTheAgent) {
  fs::path printed = home_ / "printed";
  fs::create_directories(printed);
  LoggedProgram server = startLogged({KASSORA_STANDIN_BIN, "--port", "0"}, home_ / "server.out");
  ASSERT_THAT(server.firstLine.value_or(""), StartsWith("listening on http://127.0.0.1:"));
  server_url_ = server.firstLine->substr(std::string("listening on ").size());
  LoggedProgram printer = startLogged({KASSORA_PRINTER_BIN, "--port", "0", "--dir", printed.string()}, home_ / "printer.out");
  ASSERT_THAT(printer.firstLine.value_or(""), StartsWith("listening on 127.0.0.1:"));
  std::string address = printer.firstLine->substr(std::string("listening on ").size());

  auto report = run_probe({KASSORA_AGENT_DIR, "flow", address});
  EXPECT_EQ(report["window opened"], "yes");
  EXPECT_EQ(report["uri"], "kassora://localhost/printer.html");
  EXPECT_EQ(report["same window"], "yes");
  EXPECT_EQ(report["marker"], "yes");

  nlohmann::json s = state(report["start"]);
  EXPECT_EQ(s["station"], "Counter 7");
  EXPECT_EQ(s["m1"], "msg||");
  EXPECT_EQ(s["s2"], "true");
  EXPECT_EQ(s["s3"], "true");
  EXPECT_EQ(s["greyed_inert"], true) << "nothing in a greyed step can be focused or pressed";
  EXPECT_EQ(s["focus"], "user") << "the first field of the current step";
  EXPECT_EQ(s["done"], false);

  s = state(report["wrong password"]);
  EXPECT_EQ(s["m1"], "msg err|Username ya password galat hai.|Wrong username or password.");
  EXPECT_EQ(s["focus"], "password") << "back to the field to correct, not into a greyed step";
  EXPECT_EQ(s["greyed_inert"], true);
  EXPECT_EQ(s["password"], "");
  EXPECT_EQ(s["form"], true);
  EXPECT_EQ(s["labels"][0], "Jodein / Connect");

  s = state(report["paired"]);
  EXPECT_EQ(s["m1"], "msg ok|Jud gaya! Ye PC ab print station hai.|Connected. This PC is now a print station.");
  EXPECT_EQ(s["paired_text"], "Connected: Demo Store / station Counter 7");
  EXPECT_EQ(s["form"], false);
  EXPECT_EQ(s["password"], "");
  EXPECT_EQ(s["s2"], "false");
  EXPECT_EQ(s["options"].back(), "*__lan__=Add LAN / WiFi printer (IP address)");
  EXPECT_EQ(s["lan_box"], true);
  EXPECT_EQ(s["reg"], "");
  EXPECT_EQ(s["focus"], "lan") << "the printer step's first field once paired";
  EXPECT_EQ(s["greyed_inert"], true);

  s = state(report["empty address"]);
  EXPECT_EQ(s["m2"], "msg err|Printer ka IP likhein.|Enter the printer IP.");
  EXPECT_EQ(s["focus"], "lan");

  // Saved with Enter in the address field.
  s = state(report["saved"]);
  EXPECT_EQ(s["m2"], "msg ok|Printer save ho gaya. Naye bill ab auto print honge.|Printer saved. New invoices will print automatically.");
  EXPECT_EQ(s["reg"], "Already added: LAN " + address + " (lan, 58mm, auto)");
  EXPECT_EQ(s["s3"], "false");
  EXPECT_EQ(s["done"], true);
  EXPECT_EQ(s["labels"][1], "Printer save karein / Save printer");

  // Nothing answers at the address typed: the page asks before it saves, the
  // focus on the safe answer, so a second Enter does not save a dead address.
  std::string asked = report["dead address asked"];
  EXPECT_THAT(asked, StartsWith("Save ho raha hai... "));
  EXPECT_THAT(asked, HasSubstr(" focus=Address badlein / Change address"));
  s = state(asked.substr(0, asked.rfind(" focus=")));
  EXPECT_THAT(s["m2"].get<std::string>(),
              HasSubstr("|No printer answered at 127.0.0.1:1. Check the address and that the printer is on. Save it anyway?"));
  s = state(report["dead address not saved"]);
  EXPECT_EQ(s["focus"], "lan");
  EXPECT_EQ(s["reg"], "Already added: LAN " + address + " (lan, 58mm, auto)");
  // The same printer saved again: no second registration.
  s = state(report["duplicate"]);
  EXPECT_EQ(s["m2"], "msg ok|Printer save ho gaya. Naye bill ab auto print honge.|Printer saved. New invoices will print automatically.");
  EXPECT_EQ(s["reg"], "Already added: LAN " + address + " (lan, 58mm, auto)");
  EXPECT_EQ(s["skip"], false) << "no \"Skip for now\" beside \"Done\" once set up";

  std::string tested = report["tested"];
  EXPECT_THAT(tested, StartsWith("Bhej rahe hain... "));
  s = state(tested);
  // One line per printer; the heading takes the outcome's colour.
  ASSERT_EQ(s["tests"].size(), 1u) << s.dump();
  std::string line = s["tests"][0];
  EXPECT_EQ(s["m3"], line.rfind("ok|", 0) == 0 ? "msg ok|Test page chhap gaya.|The test page printed."
                                                : "msg err|Test page print nahi hua.|The test page did not print.")
      << line;
  EXPECT_EQ(s["labels"][2], "Test print karein / Test print");
  // The agent that the restart started prints the test page.
  auto printed_jobs = [&] {
    int jobs = 0;
    for (const auto& entry : fs::directory_iterator(printed)) jobs += entry.path().extension() == ".bin";
    return jobs;
  };
  auto agent_side = [&] {
    return "unit pid " + readFile(home_ / "unit.pid") + " log " + readFile(home_ / "systemctl.log") +
           readFile(home_ / ".local/share/kassora/agent.log");
  };
  EXPECT_TRUE(eventually("a test page at the virtual printer", [&] { return printed_jobs() >= 1; }, agent_side));

  // An invoice made in the web app prints on the saved printer with no further step.
  httplib::Client app(server_url_);
  auto made = app.Post("/demo/invoice", "{}", "application/json");
  ASSERT_TRUE(made);
  EXPECT_THAT(made->body, HasSubstr("INV-"));
  EXPECT_TRUE(eventually("the invoice at the virtual printer", [&] { return printed_jobs() >= 2; },
                         [&] { return made->body + " " + app.Get("/demo/status")->body + " " + agent_side(); }));

  s = state(report["change account"]);
  EXPECT_EQ(s["form"], true);
  EXPECT_EQ(s["paired"], false);
  EXPECT_EQ(s["s2"], "false");

  EXPECT_EQ(report["window closed"], "yes");

  // At a later start the user chooses "Remove print agent": the notice shows in
  // the main window and nothing is left to start.
  report = run_probe({KASSORA_AGENT_DIR, "remove"});
  EXPECT_THAT(report["removal question"], StartsWith("Remove the print agent from this PC?  This switches off auto-print"));
  EXPECT_EQ(report["pairing after cancel"], "present");
  EXPECT_EQ(report["removal notice"],
            "Print agent removed. It will not start at login. Printer > Printer setup installs it again."
            " / Print agent hata diya gaya. Ye login par start nahi hoga. Printer > Printer setup se dobara install hota hai."
            " | Auto-print switched off on the server for 1 printer. / Server par 1 printer ka auto-print band kar diya.");
  EXPECT_EQ(report["working copy after removal"], "gone");
  EXPECT_EQ(report["agent after removal"], "stopped");
  // The server keeps the printer, but queues no more invoices for it.
  auto after = nlohmann::json::parse(app.Get("/demo/status")->body, nullptr, false);
  ASSERT_TRUE(after.is_object() && after["data"]["printers"].size() == 1) << after.dump();
  EXPECT_EQ(after["data"]["printers"][0]["auto_print"], false);
  EXPECT_TRUE(agent_processes().empty());
  EXPECT_EQ(report["working copy after start-up check"], "gone");
  EXPECT_EQ(report["agent after start-up check"], "stopped") << "a removed agent is not started again";
  EXPECT_FALSE(fs::exists(home_ / ".local/share/kassora/config.json"));
  EXPECT_FALSE(fs::exists(home_ / ".config/systemd/user/in.orvane.printagent.service"));
}

// What the window and the menu say is what the agent reports: test print outcomes
// per printer, the printers' status, a notification per failed print, and the
// status item through the agent's states.
TEST_F(PrinterPageTest, WindowAndMenuTellWhatThePrintersDid) {
  fs::path printed = home_ / "printed";
  fs::create_directories(printed);
  LoggedProgram server = startLogged({KASSORA_STANDIN_BIN, "--port", "0"}, home_ / "server.out");
  ASSERT_THAT(server.firstLine.value_or(""), StartsWith("listening on http://127.0.0.1:"));
  server_url_ = server.firstLine->substr(std::string("listening on ").size());
  // The virtual printer reads its condition switches from a pipe that the probe writes to.
  fs::path control = home_ / "printer-control";
  ASSERT_EQ(mkfifo(control.c_str(), 0600), 0);
  int keep_open = open(control.c_str(), O_RDWR | O_CLOEXEC);  // the pipe stays open between writers
  ASSERT_GE(keep_open, 0);
  LoggedProgram printer =
      startLogged({KASSORA_PRINTER_BIN, "--port", "0", "--dir", printed.string()}, home_ / "printer.out", control);
  ASSERT_THAT(printer.firstLine.value_or(""), StartsWith("listening on 127.0.0.1:"));
  std::string address = printer.firstLine->substr(std::string("listening on ").size());
  std::string name = "LAN " + address;

  auto report = run_probe({KASSORA_AGENT_DIR, "outcomes", address});
  close(keep_open);
  EXPECT_EQ(report.count("printer web process ended"), 0u) << report["printer web process ended"];
  EXPECT_EQ(report["notification service"], "yes");
  EXPECT_EQ(report["status unpaired"], "Printer: not set up / Printer: setup nahi hua");

  nlohmann::json s = state(report["saved"]);
  EXPECT_EQ(s["m2"], "msg ok|Printer save ho gaya. Naye bill ab auto print honge.|Printer saved. New invoices will print automatically.");
  s = state(report["asked where nothing listens"]);
  EXPECT_THAT(s["m2"].get<std::string>(),
              StartsWith("msg err|127.0.0.2:9 par koi printer jawab nahi de raha."));
  EXPECT_THAT(s["m2"].get<std::string>(),
              HasSubstr("|No printer answered at 127.0.0.2:9. Check the address and that the printer is on. Save it anyway?"));
  EXPECT_THAT(s["reg"].get<std::string>(), Not(HasSubstr("127.0.0.2"))) << "not saved before the user says so";
  s = state(report["saved where nothing listens"]);
  EXPECT_EQ(s["m2"], "msg ok|Printer save ho gaya. Naye bill ab auto print honge.|Printer saved. New invoices will print automatically.");
  EXPECT_EQ(report["status paired"], "Printer: connected (Counter 7) / Printer: jud gaya");

  // A test print: each printer's real outcome, below the message the page always showed.
  s = state(report["tested ready"]);
  // Not green when a printer failed; the cause in plain words, the agent's text as details.
  EXPECT_EQ(s["m3"], "msg warn|Kuch printer par test page print nahi hua.|The test page did not print on every printer.");
  ASSERT_EQ(s["tests"].size(), 2u) << s.dump();
  EXPECT_EQ(s["tests"][0], "ok|" + name + ": Chhap gaya / Printed");
  EXPECT_THAT(s["tests"][1].get<std::string>(),
              StartsWith("err|LAN 127.0.0.2:9: Printer ne connection mana kar diya / The printer refused the connection"
                         "Details: "));
  EXPECT_THAT(s["tests"][1].get<std::string>(), HasSubstr("refused"));
  EXPECT_EQ(report["unreachable notices"], "2") << "the failed test page and the failed invoice";

  // Out of paper: the printer holds the invoice, one notification names it,
  // the printer and the cause, and a click on it opens printer setup.
  EXPECT_THAT(report["invoice"], HasSubstr("INV-"));
  EXPECT_EQ(report["paper-out notices"], "1");
  EXPECT_THAT(report["paper-out notice"], StartsWith("Receipt waiting / Bill ruka hua|INV-"));
  EXPECT_THAT(report["paper-out notice"], HasSubstr(" is waiting on " + name + ": Out of paper."));
  EXPECT_THAT(report["paper-out notice"], HasSubstr(" " + name + " par ruka hua hai: Printer mein kagaz khatam"));
  // It stays until dismissed, on servers that time out notifications by default too.
  EXPECT_EQ(report["paper-out notice expiry"], "timeout 0 urgency 2");
  EXPECT_EQ(report["opened by notification"], "yes");
  std::string opened = report["opened on"];
  EXPECT_THAT(opened, Not(StartsWith("login form seen"))) << "the paired PC's window opens on its printers";
  EXPECT_THAT(opened, EndsWith(" skip=false"));
  s = state(opened.substr(0, opened.rfind(" skip=")));
  EXPECT_EQ(s["paired"], true);
  // It opens on the printers' panel, the setup steps folded under "Change setup".
  EXPECT_EQ(s["panel"], true);
  EXPECT_EQ(s["setup_open"], false);
  EXPECT_FALSE(s["cards"].empty());
  EXPECT_EQ(s["focus_text"], "Abhi print karein / Print now") << "the first held receipt's button has the focus";

  // Refreshes leave the focused button in place and announce nothing.
  nlohmann::json kept = nlohmann::json::parse(report["focus kept"], nullptr, false);
  EXPECT_EQ(kept["same"], true) << kept.dump();
  EXPECT_GE(kept["reads"].get<int>(), 3) << kept.dump();
  EXPECT_EQ(kept["changes"], 0) << "nothing new, nothing redrawn: " << kept.dump();
  EXPECT_EQ(kept["news_changed"], false) << kept.dump();
  // A second held invoice gets its row, and one announcement; the focus stays.
  std::string second_ref = nlohmann::json::parse(report["second invoice"], nullptr, false).value("/data/invoice"_json_pointer, std::string());
  long long second_job = nlohmann::json::parse(report["second invoice"], nullptr, false).value("/data/job_ids/0"_json_pointer, 0LL);
  ASSERT_THAT(second_ref, StartsWith("INV-"));
  nlohmann::json second = nlohmann::json::parse(report["second held"], nullptr, false);
  EXPECT_EQ(second["same"], true) << second.dump();
  EXPECT_THAT(second["news"].get<std::string>(), HasSubstr(second_ref + " is waiting on " + name + "."));
  ASSERT_EQ(second["card"]["held"].size(), 2u) << second.dump();
  EXPECT_THAT(second["card"]["held"][1].get<std::string>(),
              StartsWith(second_ref + "|"));
  EXPECT_THAT(second["card"]["held"][1].get<std::string>(), EndsWith("|Abhi print karein / Print now+Hata dein / Discard"));
  // Its own "Print now" asks the agent for that receipt alone.
  EXPECT_THAT(report["row printed"], HasSubstr("|OK: asked the printer to print held job " + std::to_string(second_job)));
  EXPECT_THAT(report["held request logged"], HasSubstr("asked to print held job " + std::to_string(second_job) + " now: 1 held"));

  // Paper back: the held invoice printed by itself, once.
  auto printed_with = [&](const std::string& text) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(printed))
      found += entry.path().extension() == ".txt" && readFile(entry.path()).find(text) != std::string::npos;
    return found;
  };
  std::string held_invoice = nlohmann::json::parse(report["invoice"], nullptr, false).value("data", nlohmann::json::object()).value("invoice", "");
  ASSERT_THAT(held_invoice, StartsWith("INV-"));
  EXPECT_THAT(report["held printed"], StartsWith("0 held; ok|"));
  EXPECT_EQ(printed_with("Invoice: " + held_invoice), 1);
  EXPECT_EQ(printed_with("Invoice: " + second_ref), 1);

  // Times in the PC's own time zone, on the card and in the recent prints.
  std::string clock = report["expected clock"];
  ASSERT_THAT(clock, ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]"));
  nlohmann::json times = nlohmann::json::parse(report["times"], nullptr, false);
  EXPECT_EQ(times["card"], "aakhri print " + clock + " / last print " + clock) << times.dump();
  EXPECT_THAT(times["newest"].get<std::string>(), HasSubstr(" " + clock + "  ")) << times.dump();
  EXPECT_THAT(times["row"].get<std::string>(), Not(HasSubstr("UTC"))) << times.dump();

  // Auto-print off is asked first (the safe answer focused) and shown on the
  // card; saving the address again, or "Turn auto-print on", switches it back on.
  EXPECT_EQ(report["counter stop asked"], "Auto-print chalu rakhein / Keep auto-print");
  nlohmann::json counter = nlohmann::json::parse(report["counter stopped"], nullptr, false);
  EXPECT_EQ(counter["auto_off"], true) << counter.dump();
  EXPECT_EQ(counter["message"], "msg warn|" + name + " par auto-print band hai. Naye bill yahan nahi chhapenge.|"
                                "Auto-print is off for " + name + ". New invoices will not print on it.");
  EXPECT_THAT(counter["actions"].dump(), HasSubstr("Auto-print chalu karein / Turn auto-print on"));
  // The menu's status item names the printer whose auto-print is off as one more printer problem, and forgets it once on.
  auto problems_in = [](const std::string& label) {
    size_t at = label.find(" printers need attention");
    if (at != std::string::npos) return std::stoi(label.substr(label.rfind(' ', at - 1) + 1));
    return label.find(" - ") != std::string::npos ? 1 : 0;
  };
  std::string before_stop = report["status before stop"], auto_off = report["status auto off"];
  EXPECT_THAT(before_stop, StartsWith("Printer: connected (Counter 7)"));
  EXPECT_EQ(problems_in(auto_off), problems_in(before_stop) + 1) << before_stop << " -> " << auto_off;
  if (problems_in(auto_off) == 1)
    EXPECT_THAT(auto_off, HasSubstr(" - " + name + ": auto-print off / " + name + ": auto-print band"));
  EXPECT_EQ(report["status auto on"], before_stop);
  counter = nlohmann::json::parse(report["counter saved again"], nullptr, false);
  EXPECT_EQ(counter["card"]["auto_off"], false) << counter.dump();
  EXPECT_THAT(counter["reg"].get<std::string>(), HasSubstr(name + " (lan, 80mm, auto)"));
  counter = nlohmann::json::parse(report["counter stopped again"], nullptr, false);
  EXPECT_EQ(counter["auto_off"], true) << counter.dump();
  counter = nlohmann::json::parse(report["counter turned on"], nullptr, false);
  EXPECT_EQ(counter["card"]["auto_off"], false) << counter.dump();
  EXPECT_THAT(counter["card"]["message"].get<std::string>(), HasSubstr("|Auto-print is on for " + name + "."));
  EXPECT_THAT(counter["card"]["actions"].dump(), HasSubstr("Auto-print band karein / Stop auto-print"));
  std::string after_on = nlohmann::json::parse(report["invoice after auto-print on"], nullptr, false)
                             .value("/data/invoice"_json_pointer, std::string());
  ASSERT_THAT(after_on, StartsWith("INV-")) << report["invoice after auto-print on"];
  EXPECT_EQ(printed_with("Invoice: " + after_on), 1) << report["invoice after auto-print on"];
  // The card's "Test" queues one test page, on that printer alone (the station has two), and says how it went.
  counter = nlohmann::json::parse(report["counter tested"], nullptr, false);
  EXPECT_EQ(counter["card"]["message"], "msg ok|Test page chhap gaya.|The test page printed.") << counter.dump();
  EXPECT_EQ(counter["results"], 0) << "the window's test lines are left alone";
  EXPECT_EQ(report["counter test jobs"], "test");
  // Every label reads Hindi first, each half with its lang, the card's buttons and the window's own alike.
  ASSERT_FALSE(counter["langs"].empty()) << counter.dump();
  for (const auto& langs : counter["langs"]) EXPECT_EQ(langs, "hi-Latn,en") << counter.dump();
  EXPECT_THAT(counter["card"]["actions"][0].get<std::string>(), StartsWith("Test karein / Test"));

  // Test print while a slow receipt prints: the window says it waits for that
  // receipt, the test page prints after it, and the receipt prints once.
  EXPECT_EQ(report["slow invoice handed out"], "yes");
  std::string slow_invoice = nlohmann::json::parse(report["slow invoice"], nullptr, false).value("data", nlohmann::json::object()).value("invoice", "");
  ASSERT_THAT(slow_invoice, StartsWith("INV-"));
  std::string waited = report["tested while printing"];
  EXPECT_THAT(waited, StartsWith("waited "));
  s = state(waited);
  ASSERT_FALSE(s["tests"].empty()) << waited;
  EXPECT_EQ(s["tests"][0], "ok|" + name + ": Chhap gaya / Printed");
  EXPECT_EQ(printed_with("Invoice: " + slow_invoice), 1);
  nlohmann::json view = nlohmann::json::parse(report["outcomes in view"], nullptr, false);
  EXPECT_EQ(view["size"], "600x760") << view.dump();
  EXPECT_EQ(view["results"], true) << "the test outcomes stay in view: " << view.dump();
  EXPECT_EQ(view["focus_in_view"], true) << view.dump();
  EXPECT_EQ(report["status with problem"], "Printer: connected (Counter 7) - 2 printers need attention / 2 printer dekhein");

  // The printer's card follows without a click: its cause large, since when,
  // and the held invoice inside it with its own Print now and Discard.
  s = state(report["states refreshed"]);
  ASSERT_FALSE(s["cards"].empty()) << s.dump();
  EXPECT_EQ(s["cards"][0]["name"], name);
  EXPECT_EQ(s["cards"][0]["kind"], "err");
  EXPECT_EQ(s["cards"][0]["hi"], "Kagaz khatam");
  EXPECT_EQ(s["cards"][0]["en"], "Out of paper");
  EXPECT_THAT(s["cards"][0]["when"].get<std::string>(), ::testing::MatchesRegex("[0-9:]+ se / since [0-9:]+"));
  nlohmann::json held_card = nlohmann::json::parse(report["held listed"], nullptr, false);
  ASSERT_EQ(held_card["held"].size(), 1u) << held_card.dump();
  EXPECT_THAT(held_card["held"][0].get<std::string>(), StartsWith("INV-"));
  EXPECT_THAT(held_card["held"][0].get<std::string>(), EndsWith("|Abhi print karein / Print now+Hata dein / Discard"));
  std::string tested = report["tested out of paper"];
  EXPECT_THAT(tested, StartsWith(name + ": chhap raha hai\u2026 / printing\u2026"));
  s = state(tested);
  EXPECT_THAT(s["tests"][0].get<std::string>(),
              StartsWith("err|" + name + ": Printer mein kagaz khatam / Out of paperDetails: printer out of paper"));

  // Replacing a printer, then stopping auto-print on one.
  std::string asked = report["replace asked"];
  EXPECT_THAT(asked, StartsWith("lan ")) << "the address field has the focus";
  s = state(asked);
  EXPECT_THAT(s["m2"].get<std::string>(), HasSubstr("|No printer answered at 127.0.0.3:9."));
  s = state(report["replaced"]);
  EXPECT_EQ(s["m2"], "msg ok|Printer save ho gaya. Naye bill ab auto print honge. LAN 127.0.0.2:9 par auto-print band kar diya."
                     "|Printer saved. New invoices will print automatically. Auto-print is off for LAN 127.0.0.2:9.");
  EXPECT_THAT(s["reg"].get<std::string>(), HasSubstr("LAN 127.0.0.2:9 (lan, 80mm),"));
  EXPECT_THAT(s["reg"].get<std::string>(), HasSubstr("LAN 127.0.0.3:9 (lan, 80mm, auto)"));
  // Stopping auto-print asks first and says what follows, the safe answer focused.
  std::string stop_asked = report["stop asked"];
  EXPECT_THAT(stop_asked, StartsWith("Auto-print chalu rakhein / Keep auto-print {"));
  EXPECT_THAT(stop_asked, HasSubstr("|Stop auto-print on LAN 127.0.0.3:9? New invoices will not print on it until you press"));
  s = state(report["auto stopped"]);
  nlohmann::json stopped_card;
  for (const auto& c : s["cards"])
    if (c["name"] == "LAN 127.0.0.3:9") stopped_card = c;
  EXPECT_EQ(stopped_card["auto_off"], true) << s.dump();
  EXPECT_EQ(stopped_card["message"], "msg warn|LAN 127.0.0.3:9 par auto-print band hai. Naye bill yahan nahi chhapenge.|"
                                     "Auto-print is off for LAN 127.0.0.3:9. New invoices will not print on it.");
  EXPECT_THAT(s["reg"].get<std::string>(), HasSubstr("LAN 127.0.0.3:9 (lan, 80mm)"));
  EXPECT_THAT(s["reg"].get<std::string>(), HasSubstr(name + " (lan, 80mm, auto)"));

  EXPECT_THAT(report["status running unpaired"], StartsWith("Printer: agent running, not set up"));
  // Two printers with a cause, and the two whose auto-print is now off (the replaced one and the stopped one).
  EXPECT_EQ(report["status stopped"], "Printer: agent stopped - 4 printers need attention / 4 printer dekhein");
  EXPECT_EQ(report["status removed"], "Printer: agent removed / Printer: agent hata diya");
}

// The server revokes the PC's token (the shop logged in elsewhere): the menu
// and the window say the PC must be connected to the shop again, Printer
// setup's pairing one click away, and one notification says so.
TEST_F(PrinterPageTest, RevokedTokenTellsTheCashierToConnectThePcAgain) {
  LoggedProgram server = startLogged({KASSORA_STANDIN_BIN, "--port", "0"}, home_ / "server.out");
  ASSERT_THAT(server.firstLine.value_or(""), StartsWith("listening on http://127.0.0.1:"));
  server_url_ = server.firstLine->substr(std::string("listening on ").size());
  LoggedProgram printer = startLogged({KASSORA_PRINTER_BIN, "--port", "0", "--dir", (home_ / "printed").string()},
                                      home_ / "printer.out");
  ASSERT_THAT(printer.firstLine.value_or(""), StartsWith("listening on 127.0.0.1:"));
  std::string address = printer.firstLine->substr(std::string("listening on ").size());

  auto report = run_probe({KASSORA_AGENT_DIR, "revoked", address});
  EXPECT_EQ(report["notification service"], "yes");
  EXPECT_EQ(report["status paired"], "Printer: connected (Counter 7) / Printer: jud gaya");
  EXPECT_THAT(report["status revoked"],
              StartsWith("Printer: not printing - This PC must be connected to the shop again / Is PC ko"));
  EXPECT_EQ(report["window says"],
            "Is PC ko dukaan se dobara jodna hoga. Printer setup kholkar dobara login karein."
            "This PC must be connected to the shop again. Open Printer setup and log in again."
            "Details: unauthorized (login again with --setup)|reconnect shown=true");
  EXPECT_EQ(report["revoked notices"], "1");
  EXPECT_EQ(report["revoked notice"],
            "Printing stopped / Print ruka hua|This PC must be connected to the shop again. Open Printer setup and log "
            "in again.|Is PC ko dukaan se dobara jodna hoga. Printer setup kholkar dobara login karein.");
  EXPECT_EQ(report["reconnect clicked"], "form=true setup=true focus=user");
}

// A USB receipt printer that CUPS sees (through a usb backend that keeps what
// it receives) is set up with one click and prints the test page; the support
// report lands in Downloads without the token.
TEST_F(PrinterPageTest, UsbReceiptPrinterIsSetUpWithOneClick) {
  const std::string uri = "usb://EPSON/TM-T20II?serial=K0001";
  PrivateCups cups({{{"usb", "#!/bin/sh\n"
                             "if [ $# -eq 0 ]; then\n"
                             "  echo 'direct " + uri + " \"EPSON TM-T20II\" \"EPSON TM-T20II USB\" "
                             "\"MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;\" \"\"'\n"
                             "  exit 0\n"
                             "fi\n"
                             "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi >> \"$CUPS_SERVERROOT/backend-out/received\"\n"}}});
  ASSERT_TRUE(cups.running()) << cups.error;
  extra_env_ = {"CUPS_SERVER=" + cups.socket};
  LoggedProgram server = startLogged({KASSORA_STANDIN_BIN, "--port", "0"}, home_ / "server.out");
  ASSERT_THAT(server.firstLine.value_or(""), StartsWith("listening on http://127.0.0.1:"));
  server_url_ = server.firstLine->substr(std::string("listening on ").size());

  auto report = run_probe({KASSORA_AGENT_DIR, "usb"});
  nlohmann::json s = state(report["listed"]);
  EXPECT_EQ(s["usb"], nlohmann::json::array({"EPSON TM-T20II (receipt printer): abhi set up nahi / not set up yet"
                                             "Set up karein / Set up"}));
  s = state(report["set up"]);
  EXPECT_EQ(s["m2"], "msg ok|USB printer set up ho gaya. Naye bill ab auto print honge.|"
                     "USB printer set up. New invoices will print automatically.");
  EXPECT_EQ(s["usb"], nlohmann::json::array());
  EXPECT_EQ(s["reg"], "Already added: EPSON_TM-T20II (usb, 80mm, auto)");
  s = state(report["tested"]);
  ASSERT_EQ(s["tests"].size(), 1u) << s.dump();
  EXPECT_EQ(s["tests"][0], "ok|EPSON_TM-T20II: Chhap gaya / Printed");
  EXPECT_NE(readFile(cups.backendOutput() + "/received").find("\x1b@"), std::string::npos);  // ESC/POS, untouched

  s = state(report["support report"]);
  std::string archive = (home_ / "Downloads/kassora-support-report.tar.gz").string();
  EXPECT_EQ(s["m4"], "msg ok|Support report save ho gaya: " + archive + "|Support report saved: " + archive);
  fs::path unpacked = home_ / "unpacked";
  fs::create_directories(unpacked);
  ASSERT_EQ(runToEnd({"tar", "-xzf", archive, "-C", unpacked.string()}), 0);
  std::string token = nlohmann::json::parse(readFile(home_ / ".local/share/kassora/config.json"))["token"];
  ASSERT_FALSE(token.empty());
  std::string everything;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked))
    if (entry.is_regular_file()) everything += readFile(entry.path().string());
  EXPECT_EQ(everything.find(token), std::string::npos);
  EXPECT_NE(everything.find("EPSON_TM-T20II"), std::string::npos);  // the queue, in lpstat's and the agent's words

  // A stopped queue: in plain words, with Resume, which enables it again.
  s = state(report["queue stopped"]);
  ASSERT_EQ(s["cards"].size(), 1u) << s.dump();
  EXPECT_EQ(s["cards"][0]["en"], "The print queue is stopped");
  EXPECT_THAT(s["cards"][0]["actions"].dump(), HasSubstr("Phir chalu karein / Resume"));
  s = state(report["resumed"]);
  EXPECT_EQ(s["cards"][0]["message"],
            "msg ok|EPSON_TM-T20II ki print queue phir chalu hai.|The print queue of EPSON_TM-T20II runs again.");
  EXPECT_THAT(s["cards"][0]["actions"].dump(), Not(HasSubstr("Resume")));
  // A removed queue: said so, with Set up, which makes it again under its old name.
  s = state(report["queue removed"]);
  EXPECT_EQ(s["cards"][0]["en"], "This printer's print queue was removed: set it up again");
  EXPECT_THAT(s["cards"][0]["actions"].dump(), HasSubstr("Set up karein / Set up"));
  s = state(report["set up again"]);
  EXPECT_EQ(s["cards"][0]["message"], "msg ok|EPSON_TM-T20II ki print queue phir se ban gayi.|"
                                      "The print queue of EPSON_TM-T20II is set up again.");
  EXPECT_NE(s["cards"][0]["en"], "This printer's print queue was removed: set it up again");
  ProgramRun queue = runProgram("lpstat", {"-p", "EPSON_TM-T20II"});
  EXPECT_THAT(queue.out, HasSubstr("enabled")) << queue.out << queue.err;
}

}  // namespace

namespace {

// The search runs on network namespaces the test makes: the agent the window
// runs (through a wrapper in the agent's place), the stand-in server and a
// private cupsd live in one, the virtual printer in another; the window
// itself stays on the test's display.
TEST_F(PrinterPageTest, NetworkPrinterIsFoundAndSetUpWithANameByOneClick) {
  TestNetwork net;
  std::string agent_ns = net.addHost("agent", 1), receipt_ns = net.addHost("receipt", 10);
  ASSERT_EQ(net.error, "");
  LoggedProgram printer = startLogged(
      net.inside(receipt_ns, {KASSORA_PRINTER_BIN, "--bind", TestNetwork::address(10), "--dir", (home_ / "jobs").string()}),
      home_ / "printer.out");
  ASSERT_EQ(printer.firstLine.value_or(""), "listening on 10.77.0.10:9100");
  LoggedProgram server = startLogged(net.inside(agent_ns, {KASSORA_STANDIN_BIN, "--port", "0"}), home_ / "server.out");
  ASSERT_THAT(server.firstLine.value_or(""), StartsWith("listening on http://127.0.0.1:"));
  server_url_ = server.firstLine->substr(std::string("listening on ").size());
  std::unique_ptr<PrivateCups> cups;
  ASSERT_TRUE(net.runInside(agent_ns, [&] {
    cups = std::make_unique<PrivateCups>(PrivateCupsOptions{
        .backends = {{"snmp", "#!/bin/sh\necho 'network socket://10.77.0.10 \"EPSON TM-T20III\" \"EPSON TM-T20III\" "
                              "\"MFG:EPSON;MDL:TM-T20III;CMD:ESC/POS;\" \"\"'\n"}}});
  }));
  ASSERT_TRUE(cups->running()) << cups->error;

  fs::path agent_dir = home_ / "agent-in-namespace";
  fs::create_directories(agent_dir);
  writeFile((agent_dir / "kassora-print-agent").string(),
            "#!/bin/sh\nexec ip netns exec " + agent_ns + " " + KASSORA_AGENT_DIR + "/kassora-print-agent \"$@\"\n");
  fs::permissions(agent_dir / "kassora-print-agent", fs::perms(0755));
  // Where the shop's printers are: kept by the pairing.
  fs::create_directories(home_ / ".local/share/kassora");
  writeFile((home_ / ".local/share/kassora/config.json").string(), R"({"search_subnets":"10.77.0.0/24"})");
  extra_env_ = {"CUPS_SERVER=" + cups->socket, "KASSORA_SEARCH_NAMESPACE_ONLY=1"};

  auto report = run_probe({agent_dir.string(), "find"});
  nlohmann::json found = state(report["found"]);
  EXPECT_THAT(found["searching"].get<std::string>(), HasSubstr("Searching this network for receipt printers..."));
  EXPECT_EQ(found["busy"], "Dhoondh rahe hain... / Searching...");
  EXPECT_THAT(found["line"].get<std::string>(), StartsWith("msg ok|"));
  EXPECT_THAT(found["line"].get<std::string>(), HasSubstr("Found 1 receipt printer on 10.77.0.0/24 (253 addresses, "));
  EXPECT_EQ(found["found"], nlohmann::json::array({"EPSON TM-T20III at 10.77.0.10:9100"}));
  EXPECT_EQ(found["names"], nlohmann::json::array({"EPSON TM-T20III"})) << "the model by default";
  EXPECT_EQ(found["focus"], "found-name");

  nlohmann::json set_up = state(report["set up"]);
  EXPECT_EQ(set_up["m2"], "msg ok|Counter set up ho gaya. Naye bill ab auto print honge.|"
                          "Counter is set up. New invoices will print automatically.");
  EXPECT_EQ(set_up["reg"], "Already added: Counter (lan, 80mm, auto)");
  EXPECT_EQ(set_up["found"], nlohmann::json::array({"EPSON TM-T20III at 10.77.0.10:9100 - Counter naam se jud chuka hai / added as Counter"
                                                    "Naam badlein / Rename"}));
  // Another name registers the same printer again under it.
  nlohmann::json renamed = state(report["renamed"]);
  EXPECT_EQ(renamed["m2"], "msg ok|Printer ka naam ab Front counter hai.|The printer is now named Front counter.");
  EXPECT_EQ(renamed["reg"], "Already added: Front counter (lan, 80mm, auto)");
  nlohmann::json tested = state(report["tested"]);
  ASSERT_EQ(tested["tests"].size(), 1u) << tested.dump();
  EXPECT_EQ(tested["tests"][0], "ok|Front counter: Chhap gaya / Printed");
}

}  // namespace
