// The shell's printer commands and agent runner driving the real print agent
// against the stand-in server and the virtual printer, with a stand-in
// `systemctl --user` that starts and stops the agent's unit like systemd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent_process.h"
#include "agent_removal.h"
#include "agent_status.h"
#include "child.h"
#include "child_process.h"
#include "files.h"
#include "loopback_port.h"
#include "platform.h"
#include "bridge_commands.h"
#include "printer_failures.h"
#include "printer_reports.h"
#include "report_texts.h"
#include "settings.h"
#include "stand_in_commands.h"
#include "test_root.h"
#include "wait.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

int port_of(const std::string& line) { return std::atoi(line.substr(line.rfind(':') + 1).c_str()); }


class PrinterStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = home_dir_.path;
    // The agent program as the application delivers it, in the test's resource folder.
    resources_ = home_ / "resources";
    fs::create_directories(resources_);
    fs::copy_file(KASSORA_AGENT_BIN, resources_ / "kassora-print-agent");
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("KASSORA_TEST_PID", std::to_string(getpid()).c_str(), 1);
    writeSystemctlStandIn(home_ / "bin");
    setenv("PATH", ((home_ / "bin").string() + ":" + old_path_).c_str(), 1);

    server_ = startLogged({KASSORA_STANDIN_BIN, "--port", "0"}, home_ / "server.out");
    ASSERT_THAT(server_.firstLine.value_or(""), StartsWith("listening on http://127.0.0.1:"));
    // The stand-in's address is known only now: the loopback settings take it from here.
    setenv("KASSORA_TEST_SERVER_URL", server_.firstLine->substr(std::string("listening on ").size()).c_str(), 1);
    printer_dir_ = home_ / "printed";
    fs::create_directories(printer_dir_);
    printer_ = startLogged({KASSORA_PRINTER_BIN, "--port", "0", "--dir", printer_dir_.string()}, home_ / "printer.out");
    ASSERT_THAT(printer_.firstLine.value_or(""), StartsWith("listening on 127.0.0.1:"));
    printer_address_ = "127.0.0.1:" + std::to_string(port_of(*printer_.firstLine));
  }

  void TearDown() override {
    // Whatever the stand-in service manager started goes with the test.
    stop_agent(paths().agent);
    printer_.child.stop();
    server_.child.stop();
    setenv("HOME", old_home_.c_str(), 1);
    setenv("PATH", old_path_.c_str(), 1);
  }

  // The paths as the shell derives them, with the server of the loopback settings now.
  AgentPaths paths() const { return agent_paths(shell_settings().server_url, resources_.string()); }

  static nlohmann::json parsed(const CommandOutcome& outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return nlohmann::json::parse(outcome.ok() ? outcome.value() : "", nullptr, false);
  }

  int printed_jobs() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(printer_dir_)) n += entry.path().extension() == ".bin";
    return n;
  }

  ScratchDir home_dir_;
  fs::path home_, resources_, printer_dir_;
  std::string old_home_, old_path_, printer_address_;
  LoggedProgram server_, printer_;
};

TEST_F(PrinterStationTest, PairAddPrintRestartAndRemove) {
  nlohmann::json status = parsed(printer_status(paths()));
  EXPECT_EQ(status["agent_found"], true);
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["server"], std::getenv("KASSORA_TEST_SERVER_URL"));

  CommandOutcome wrong = printer_pair(paths(), "demo", "not-the-password", "Till 1");
  EXPECT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error(), StartsWith("login failed"));
  EXPECT_EQ(parsed(printer_status(paths()))["configured"], false);

  nlohmann::json paired = parsed(printer_pair(paths(), "  demo ", "demo123", " Till 1 "));
  EXPECT_THAT(paired.get<std::string>(), StartsWith("OK: logged in to \"Demo Store\", station #"));
  status = parsed(printer_status(paths()));
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["store"], "Demo Store");
  EXPECT_EQ(status["station"], "Till 1");
  EXPECT_EQ(status["running"], false);

  nlohmann::json listing = parsed(printer_list(paths()));
  EXPECT_TRUE(listing["installed"].is_array());
  EXPECT_EQ(listing["registered"], nlohmann::json::array());

  nlohmann::json added = parsed(printer_add(paths(), "lan", " " + printer_address_ + " ", 80));
  EXPECT_THAT(added.get<std::string>(), StartsWith("OK: printer #"));
  EXPECT_THAT(added.get<std::string>(), HasSubstr("\"LAN " + printer_address_ + "\""));
  listing = parsed(printer_list(paths()));
  ASSERT_EQ(listing["registered"].size(), 1u);
  EXPECT_EQ(listing["registered"][0]["type"], "lan");
  EXPECT_EQ(listing["registered"][0]["address"], printer_address_);
  EXPECT_EQ(listing["registered"][0]["auto_print"], true);

  // Restart registers the unit; the stand-in service manager starts the loop.
  EXPECT_EQ(printer_restart(paths()).value(), "null");
  EXPECT_TRUE(fs::exists(startup_entry_path()));
  EXPECT_THAT(readFile(home_ / "systemctl.log"), HasSubstr("--user restart in.orvane.printagent.service"));
  EXPECT_TRUE(eventually("the agent to run", [this] { return read_agent_status(paths()).running; },
                         [this] { return readFile(home_ / "systemctl.log"); }));

  nlohmann::json tested = parsed(printer_test(paths()));
  EXPECT_THAT(tested.get<std::string>(), StartsWith("test page queued for #"));
  EXPECT_TRUE(eventually("the test page to print", [this] { return printed_jobs() >= 1; },
                         [this] { return readFile(home_ / "printer.out"); }));

  // Auto-print stopped for the printer: it stays registered; an id the station
  // does not have is the agent's error.
  int64_t id = listing["registered"][0]["id"].get<int64_t>();
  nlohmann::json stopped = parsed(printer_stop_auto(paths(), std::to_string(id)));
  EXPECT_THAT(stopped.get<std::string>(), HasSubstr("auto_print=false"));
  listing = parsed(printer_list(paths()));
  ASSERT_EQ(listing["registered"].size(), 1u);
  EXPECT_EQ(listing["registered"][0]["auto_print"], false);
  EXPECT_THAT(printer_stop_auto(paths(), std::to_string(id + 100)).error(), HasSubstr("is registered for this station"));

  // Out of service: the server is told first, then nothing runs, nothing is left but the marker.
  AgentPaths paths = this->paths();
  ASSERT_TRUE(printer_add(paths, "lan", printer_address_, 80).ok());
  Result<int> off = stop_station_auto_print(paths);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(off.value(), 1);
  EXPECT_EQ(removal_notice(remove_agent_files(paths)), "Print agent removed. It will not start at login. Printer > Printer setup installs it again."
            " / Print agent hata diya gaya. Ye login par start nahi hoga. Printer > Printer setup se dobara install hota hai.");
  EXPECT_TRUE(fs::exists(paths.agent)) << "the installed agent is the package's";
  EXPECT_FALSE(fs::exists(paths.copy));
  EXPECT_FALSE(fs::exists(paths.config));
  EXPECT_FALSE(fs::exists(fs::path(paths.config).parent_path() / "agent.log"));
  EXPECT_FALSE(fs::exists(startup_entry_path()));
  EXPECT_EQ(readFile(removed_marker_path()), "1");
  EXPECT_FALSE(is_agent_running(paths.agent));
  status = parsed(printer_status(paths));
  EXPECT_EQ(status["agent_found"], true);
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["running"], false);

  // The next start leaves the PC alone.
  agent_startup_check(paths);
  EXPECT_FALSE(is_agent_running(paths.agent));
  EXPECT_FALSE(fs::exists(paths.copy));
  EXPECT_FALSE(fs::exists(startup_entry_path()));
}

TEST_F(PrinterStationTest, PasswordTravelsOnlyOnStandardInput) {
  // A server that accepts the connection and never answers holds the agent
  // in its login while the test reads its command line.
  LoopbackPort listener = bindLoopbackPort(true);
  ASSERT_NE(listener.port, 0);
  setenv("KASSORA_TEST_SERVER_URL", ("http://" + listener.address()).c_str(), 1);

  const std::string password = "s3cret-Passw0rd";
  std::optional<CommandOutcome> outcome;
  TestThread pairing("the pairing", [&] { outcome = printer_pair(paths(), "demo", password, "Till 1"); });

  std::string agent = paths().agent, cmdline;
  bool seen = waitUntil([&] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string line = readFile(entry.path() / "cmdline");
      if (line.rfind(agent + '\0', 0) == 0 && line.find("--setup") != std::string::npos) {
        cmdline = line;
        return true;
      }
    }
    return false;
  });
  // The agent's connection, once it is there, ends its login; an agent that
  // never connects finds the port closed.
  if (waitUntil([&] {
        pollfd p{listener.fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
      })) {
    close(accept(listener.fd, nullptr, nullptr));
  }
  listener = LoopbackPort();
  pairing.finish();

  ASSERT_TRUE(seen);
  EXPECT_THAT(cmdline, HasSubstr(std::string("--password-stdin") + '\0'));
  EXPECT_THAT(cmdline, HasSubstr(std::string("--user") + '\0' + "demo" + '\0'));
  EXPECT_EQ(cmdline.find(password), std::string::npos);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok());
  EXPECT_THAT(outcome->error(), StartsWith("login failed"));
}

TEST_F(PrinterStationTest, StartupCheckInstallsAndStartsTheAgent) {
  AgentPaths paths = this->paths();
  ASSERT_TRUE(printer_pair(paths, "demo", "demo123", "Till 2").ok());
  // An older build's working copy in the home folder, started at login by the
  // unit that build wrote.
  writeFile(paths.copy, readFile("/bin/sleep"), 0755);
  writeFile(startup_entry_path(), "[Service]\nExecStart=\"" + paths.copy + "\" \"300\"\n");
  ASSERT_TRUE(child_succeeded(run_child({"systemctl", "--user", "restart", "in.orvane.printagent.service"}, std::nullopt)));
  ASSERT_TRUE(eventually("the old copy to run", [&] { return is_agent_running(paths.copy); },
                         [this] { return readFile(home_ / "systemctl.log"); }));

  // The shell's start moves it to the installed agent, run in place.
  agent_startup_check(paths);
  EXPECT_FALSE(fs::exists(paths.copy));
  EXPECT_FALSE(is_agent_running(paths.copy));
  EXPECT_NE(readFile(startup_entry_path()).find("ExecStart=\"" + paths.agent + "\" "), std::string::npos)
      << readFile(startup_entry_path());
  EXPECT_TRUE(eventually("the agent to run", [&] { return is_agent_running(paths.agent, paths.config); },
                         [this] { return readFile(home_ / "systemctl.log"); }));

  // Registered and running: a second check changes nothing.
  std::string log_before = readFile(home_ / "systemctl.log");
  agent_startup_check(paths);
  EXPECT_EQ(readFile(home_ / "systemctl.log"), log_before);
}

// A failed print outlives an agent restart: the printer list and the menu still
// show it, and the failure watcher does not take it for a new one.
TEST_F(PrinterStationTest, FailedPrintOutlivesAnAgentRestart) {
  // Nothing answers at this address: the port is bound but never listens.
  LoopbackPort closed = bindLoopbackPort(false);
  ASSERT_NE(closed.port, 0);
  const std::string dead = closed.address();

  ASSERT_TRUE(printer_pair(paths(), "demo", "demo123", "Till 3").ok());
  ASSERT_TRUE(printer_add(paths(), "lan", printer_address_, 80).ok());
  ASSERT_TRUE(printer_add(paths(), "lan", dead, 80).ok());
  int64_t working_id = 0;
  nlohmann::json listing = parsed(printer_list(paths()));
  for (const auto& p : listing["registered"])
    if (p["address"] == printer_address_) working_id = p["id"].get<int64_t>();
  ASSERT_NE(working_id, 0) << listing;
  ASSERT_TRUE(printer_restart(paths()).ok());
  ASSERT_TRUE(printer_test(paths()).ok());  // a test page on each printer

  const std::string status_path = status_file_path(paths().config);
  auto reports = [&] { return parse_printer_reports(readFile(status_path)); };
  auto entry_of = [&](const std::vector<PrinterReport>& all, const std::string& address) {
    for (const PrinterReport& r : all)
      if (r.address == address) return r;
    return PrinterReport{};
  };
  ASSERT_TRUE(eventually("both printers in the status file", [&] { return reports().size() == 2; },
                         [&] { return readFile(status_path); }));
  const std::vector<PrinterReport> before = reports();
  const PrinterReport failed = entry_of(before, dead);
  ASSERT_FALSE(failed.printed);
  auto problems_of = [](const std::vector<PrinterReport>& all) {
    std::string text;
    for (const TextPair& p : printer_problems(all)) text += p.english + ";";
    return text;
  };
  const std::string problem = "LAN " + dead + ": The printer refused the connection;";
  EXPECT_EQ(problems_of(before), problem);

  const std::string first_agent = readFile(home_ / "unit.pid");
  ASSERT_TRUE(printer_restart(paths()).ok());
  ASSERT_TRUE(eventually("the restarted agent to run", [&] {
    std::string now = readFile(home_ / "unit.pid");
    return !now.empty() && now != first_agent && read_agent_status(paths()).running;
  }, [this] { return readFile(home_ / "systemctl.log"); }));
  // A receipt on the working printer only: the restarted agent writes the file anew.
  httplib::Client server(std::getenv("KASSORA_TEST_SERVER_URL"));
  auto queued = server.Post("/_test/jobs", nlohmann::json{{"printer_id", working_id}}.dump(), "application/json");
  ASSERT_TRUE(queued && queued->status == 200);
  const int64_t earlier_job = entry_of(before, printer_address_).job_id;
  ASSERT_TRUE(eventually("the receipt on the working printer",
                         [&] { return entry_of(reports(), printer_address_).job_id > earlier_job; },
                         [&] { return readFile(status_path); }));

  const std::vector<PrinterReport> after = reports();
  EXPECT_TRUE(entry_of(after, printer_address_).printed);
  const PrinterReport kept = entry_of(after, dead);
  EXPECT_EQ(kept.job_id, failed.job_id);
  EXPECT_EQ(kept.time, failed.time);
  EXPECT_EQ(kept.error, failed.error);
  EXPECT_TRUE(new_failures(before, after).empty()) << "an old failure would be raised again";
  EXPECT_EQ(problems_of(after), problem) << "the menu forgot the failure";
  int failed_in_list = 0;
  for (const auto& r : parsed(printer_report(paths()))) failed_in_list += r["address"] == dead && r["outcome"] == "failed";
  EXPECT_EQ(failed_in_list, 1) << "the printer window's list forgot the failure";
}

}  // namespace
