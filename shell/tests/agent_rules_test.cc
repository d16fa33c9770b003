// The shell and the agent must find the same files: the agent's data folder,
// its configuration and status files, and its start-at-login entry. Each
// case runs the agent's own functions (in a probe built from the agent's
// code) and the shell's under one environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent_paths.h"
#include "child.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

// The variables the rules read; a case sets or unsets each of them.
const char* const kRuleVariables[] = {"HOME", "APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

struct Case {
  std::map<std::string, std::optional<std::string>> env;  // unset when nothing
};

// Sets the variables in this process for as long as it lives.
struct ScopedEnvironment {
  std::map<std::string, std::optional<std::string>> saved;
  explicit ScopedEnvironment(const Case& c) {
    for (const char* name : kRuleVariables) {
      const char* old = std::getenv(name);
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, c.env.count(name) ? c.env.at(name) : std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved) apply(name.c_str(), value);
  }
  static void apply(const char* name, const std::optional<std::string>& value) {
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
};

std::vector<std::string> changes_for(const Case& c) {
  std::vector<std::string> changes;
  for (const char* name : kRuleVariables) {
    auto it = c.env.find(name);
    changes.push_back(std::string(name) + "=" + (it != c.env.end() && it->second ? *it->second : ""));
  }
  return changes;
}

// "name value" lines; a repeated name collects its values in order.
std::map<std::string, std::vector<std::string>> answers(const std::string& out) {
  std::map<std::string, std::vector<std::string>> by_name;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (space != std::string::npos) by_name[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  return by_name;
}

std::string same_file(const std::string& path) { return fs::path(path).lexically_normal().string(); }

}  // namespace

TEST(AgentRules, ShellAndAgentFindTheSameFiles) {
  ScratchDir scratch;
  // From an install folder the agent keeps its configuration in its data folder, as the shell expects.
  const std::string probe = scratch / "lib/kassora/agent_rules_probe";
  fs::create_directories(fs::path(probe).parent_path());
  fs::copy_file(KASSORA_AGENT_RULES_PROBE_BIN, probe);
  fs::permissions(probe, fs::perms::owner_all);
  const std::string home = scratch / "home";
  const std::vector<std::string> configs = {"/a/b/config.json", "config.json", "/config.json", "a/b/config.json"};

  // Empty variables count as unset (the test's environment changes cannot
  // set an empty value), so the cases cover set, trailing "/", relative and unset.
  const std::vector<Case> cases = {
      {{{"HOME", home}}},
      {{{"HOME", home + "/"}}},
      {{{"HOME", home}, {"XDG_DATA_HOME", scratch / "data"}, {"XDG_CONFIG_HOME", scratch / "config"}}},
      {{{"HOME", home}, {"XDG_DATA_HOME", scratch / "data/"}, {"XDG_CONFIG_HOME", scratch / "config/"}}},
      {{{"HOME", home}, {"XDG_DATA_HOME", "relative"}, {"XDG_CONFIG_HOME", "relative"}}},
      {{{"HOME", home}, {"APPDATA", scratch / "appdata"}}},
      {{{"APPDATA", scratch / "appdata"}}},
      {{{"XDG_DATA_HOME", scratch / "data"}}},
      {{}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& change : changes_for(c)) label += change + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> argv = {probe};
    argv.insert(argv.end(), configs.begin(), configs.end());
    std::unique_ptr<RunningProgram> run = startProgram(argv, changes_for(c), "", scratch.path);
    ProgramRun ended = finishProgram(*run);
    ASSERT_EQ(ended.status, 0) << ended.err;
    auto agent = answers(ended.out);

    ScopedEnvironment env(c);
    EXPECT_EQ(mac_agent_data_folder(), agent["mac_data"].at(0));
    EXPECT_EQ(xdg_agent_data_folder(), agent["xdg_data"].at(0));
    EXPECT_EQ(mac_startup_entry_path(), agent["mac_startup"].at(0));
    EXPECT_EQ(xdg_startup_entry_path(), agent["xdg_startup"].at(0));
    EXPECT_EQ(agent_paths("", "").config, agent["config"].at(0));
    ASSERT_EQ(agent["status"].size(), configs.size());
    for (size_t i = 0; i < configs.size(); ++i)
      EXPECT_EQ(same_file(status_file_path(configs[i])), same_file(agent["status"][i])) << configs[i];
  }
}
