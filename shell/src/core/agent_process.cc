#include "agent_process.h"

#include <cstdio>
#include <iostream>

#include "agent_copy.h"
#include "child_process.h"
#include "platform.h"
#include "printer_command_rules.h"
#include "running_agent.h"
#include "utf8.h"

std::string agent_error_message(const std::string& output) {
  size_t end = output.size();
  // A final line feed does not make an empty last line; any other blank line is skipped below.
  while (end > 0) {
    // Lines are taken from the end: for "a\nb\n" the first pass finds an empty line at 4, the
    // second returns "b".
    size_t start = output.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = trim_space(output.substr(start, end - start));
    if (!line.empty()) {
      // The agent's log lines begin with "yyyy/mm/dd hh:mm:ss ".
      if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':') {
        line = line.substr(20);
      }
      return line;
    }
    end = start == 0 ? 0 : start - 1;
  }
  return "Unknown error";
}

Result<std::string> run_agent(const AgentPaths& paths, const std::vector<std::string>& options,
                              const std::optional<std::string>& input) {
  CopyResult copy = prepare_agent(paths);
  if (!copy.ok()) return Error{copy.error()};
  if (!file_exists(paths.agent)) return Error{"Printer agent not found (" + paths.agent + ")"};

  std::vector<std::string> argv{paths.agent, "--config", paths.config};
  argv.insert(argv.end(), options.begin(), options.end());
  std::optional<std::string> stdin_text;
  if (input) stdin_text = *input + "\n";
  Result<ChildOutput> run = run_child(argv, stdin_text);
  if (!run.ok()) return Error{"The printer agent did not run: " + run.error()};

  std::string text = utf8_lossy(run.value().out) + utf8_lossy(run.value().err);
  if (run.value().exited && run.value().exit_code == 0) return text;
  return Error{agent_error_message(text)};
}

Result<Done> restart_agent(const AgentPaths& paths) {
  std::remove(removed_marker_path().c_str());
  CopyResult copy = prepare_agent(paths);
  if (!copy.ok()) return Error{copy.error()};
  if (!file_exists(paths.agent)) return Error{"Printer agent not found (" + paths.agent + ")"};
  stop_agent(paths.agent, agent_config_of(paths));
  Result<std::string> run = run_agent(paths, {"--install-startup"}, std::nullopt);
  if (!run.ok()) return Error{run.error()};
  return Done{};
}

void agent_startup_check(const AgentPaths& paths) {
  if (file_exists(removed_marker_path())) return;
  CopyResult copy = prepare_agent(paths);
  if (!copy.ok()) {
    std::cerr << "print agent: " << copy.error() << "\n";
    return;
  }
  bool entry = uses_working_copy(paths) ? file_exists(startup_entry_path()) : xdg_startup_entry_runs(paths);
  if (!copy.value() && entry && is_agent_running(paths.agent, agent_config_of(paths))) return;
  Result<Done> restart = restart_agent(paths);
  if (!restart.ok()) std::cerr << "print agent: " << restart.error() << "\n";
}
