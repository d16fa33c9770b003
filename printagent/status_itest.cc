// --status of the real agent: it sees another agent that polls, and the
// start-at-login entry.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "config.h"
#include "files.h"
#include "scripted_pos.h"
#include "stand_in_commands.h"
#include "wait.h"

namespace {

const std::string kAgent = KASSORA_AGENT_BIN;

// Walks one folder through its states in order: idle, unit written, unit enabled, agent running,
// agent gone, service manager failing. Each step builds on the files left by the one before.
TEST(StatusCommand, SeesTheRunningAgentAndTheLoginEntry) {
  ScriptedPos pos;
  ScratchDir dir;
  std::string configPath = dir / "config.json";
  Config cfg;
  cfg.server = pos.url();
  // The marker "SECRET" lets every status output be searched for a leaked token.
  cfg.token = "tok-SECRET-5";
  cfg.stationID = 41;
  cfg.stationName = "Till 1";
  cfg.store = "Corner & Co";
  ASSERT_EQ(saveConfig(configPath, cfg), nullptr);
  // The service manager is asked, not the unit file looked for.
  mkdir((dir / "bin").c_str(), 0755);
  mkdir((dir / "home").c_str(), 0755);
  writeSystemctlStandIn(dir / "bin");
  std::map<std::string, std::string> env = {{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", dir / "xdg"},
                                            {"PATH", dir / "bin" + ":/usr/bin:/bin"}};
  // Takes the configuration path as a parameter because the test later asks about two folders; the
  // exit status and the token check apply to each call.
  auto statusOf = [&](const std::string& config) {
    ProgramRun run = runProgram(kAgent, {"--status", "--json", "--config", config}, env);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("SECRET"), std::string::npos) << run.out;
    return nlohmann::json::parse(run.out, nullptr, false);
  };
  auto status = [&] { return statusOf(configPath); };

  nlohmann::json idle = status();
  EXPECT_EQ(idle["running"], false);
  EXPECT_EQ(idle["starts_at_login"], false);
  EXPECT_EQ(idle["paired"], true);
  EXPECT_EQ(idle["folder"], dir.path);

  // mkdir creates one level at a time, so the parents come first.
  mkdir((dir / "xdg").c_str(), 0755);
  mkdir((dir / "xdg/systemd").c_str(), 0755);
  mkdir((dir / "xdg/systemd/user").c_str(), 0755);
  writeFile(dir / "xdg/systemd/user/in.orvane.printagent.service", "[Service]\n");
  EXPECT_EQ(status()["starts_at_login"], false) << "written, not enabled";
  // Runs with the same environment as the status calls, so that both work on the same home and
  // configuration folders.
  ASSERT_EQ(runProgram(dir / "bin/systemctl", {"--user", "enable", "in.orvane.printagent.service"}, env).status, 0);
  {
    // An agent of another folder is not this folder's agent.
    ScratchDir otherDir;
    ASSERT_EQ(saveConfig(otherDir / "config.json", cfg), nullptr);
    Child other({kAgent, "--run", "--config", otherDir / "config.json"});
    // Waiting until the other agent is seen from its own folder gives the next check its meaning:
    // without it, "running" could be false merely because that agent had not started yet.
    ASSERT_TRUE(waitUntil([&] { return statusOf(otherDir / "config.json")["running"] == true; }, std::chrono::seconds(30)));
    EXPECT_EQ(status()["running"], false);
  }
  {
    // The agent lives until the end of this block; the check after it expects "running" to be
    // false at once, without a wait.
    Child agent({kAgent, "--run", "--config", configPath});
    ASSERT_TRUE(waitUntil([&] { return status()["running"] == true; }, std::chrono::seconds(30)));
    EXPECT_EQ(status()["starts_at_login"], true);
  }
  EXPECT_EQ(status()["running"], false);

  ProgramRun text = runProgram(kAgent, {"--status", "--config", configPath}, env);
  EXPECT_NE(text.out.find("Kassora Print Agent "), std::string::npos) << text.out;
  // Both lines are matched as one string, which also fixes their order. The entry is still enabled
  // although no agent runs: the two answers are independent.
  EXPECT_NE(text.out.find("Running: no\nStarts at login: yes\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("SECRET"), std::string::npos);

  // A service manager that cannot be asked is named, never taken for a yes.
  writeFile(dir / "bin/systemctl", "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n", 0755);
  // The reason must carry the command, its exit status and its error output, while starts_at_login
  // itself stays false.
  nlohmann::json unknown = status();
  EXPECT_EQ(unknown["starts_at_login"], false);
  EXPECT_EQ(unknown["starts_at_login_unknown"],
            "cannot ask the service manager (systemctl --user is-enabled: exit status 1: Failed to connect to bus: No "
            "medium found)");
  text = runProgram(kAgent, {"--status", "--config", configPath}, env);
  // Only the start of the reason is matched here, as the JSON check above covers its full wording.
  EXPECT_NE(text.out.find("Starts at login: unknown, cannot ask the service manager (systemctl --user is-enabled: "),
            std::string::npos)
      << text.out;
}

}  // namespace
