#include "agent_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "child_process.h"
#include "platform.h"
#include "printer_command_rules.h"
#include "utf8.h"

std::string agent_error_message(const std::string& output) {
  size_t end = output.size();
  // A final line feed does not make an empty last line; any other blank line is skipped below.
  while (end > 0) {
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
  CopyResult copy = install_agent_copy(paths);
  if (!copy.ok()) return Error{copy.error()};
  if (!file_exists(paths.agent)) return Error{"Printer agent not found (" + paths.agent + ")"};

  std::vector<std::string> argv{paths.agent, "--config", paths.config};
  argv.insert(argv.end(), options.begin(), options.end());
  std::optional<std::string> stdin_text;
  if (input) stdin_text = *input + "\n";
  ChildRun run = run_child(argv, stdin_text);
  if (!run.started) return Error{"Could not start the printer agent: " + run.error};
  if (!run.error.empty()) return Error{run.error};

  std::string text = utf8_lossy(run.out) + utf8_lossy(run.err);
  if (run.exited && run.exit_code == 0) return text;
  return Error{agent_error_message(text)};
}

std::string process_pattern(const std::string& path) {
  // pgrep/pkill read their argument as an extended regular expression matched
  // anywhere in the command line: escape it, and pin it to the program word so a
  // longer path ("...-agent.new") or an editor holding the path does not match.
  std::string pattern = "^";
  for (char c : utf8_lossy(path)) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "( |$)";
  return pattern;
}

bool is_agent_running(const std::string& path) {
  return child_succeeded(run_child({"pgrep", "-f", process_pattern(path)}, std::nullopt));
}

void stop_agent(const std::string& path) {
  // SIGTERM lets the agent finish the receipt it is printing (up to its own
  // 90 s limit); a restart that did not wait would leave the window saying the
  // agent restarted while the old one still prints.
  const auto deadline = std::chrono::steady_clock::now() + kAgentStopLimit;
  (void)run_child({"pkill", "-f", process_pattern(path)}, std::nullopt);
  while (is_agent_running(path)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)run_child({"pkill", "-KILL", "-f", process_pattern(path)}, std::nullopt);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

Result<Done> restart_agent(const AgentPaths& paths) {
  std::remove(removed_marker_path().c_str());
  CopyResult copy = install_agent_copy(paths);
  if (!copy.ok()) return Error{copy.error()};
  if (!file_exists(paths.agent)) return Error{"Printer agent not found (" + paths.agent + ")"};
  stop_agent(paths.agent);
  Result<std::string> run = run_agent(paths, {"--install-startup"}, std::nullopt);
  if (!run.ok()) return Error{run.error()};
  return Done{};
}

void agent_startup_check(const AgentPaths& paths) {
  if (file_exists(removed_marker_path())) return;
  CopyResult copy = install_agent_copy(paths);
  if (!copy.ok()) {
    std::cerr << "print agent: " << copy.error() << "\n";
    return;
  }
  if (!copy.value() && file_exists(startup_entry_path()) && is_agent_running(paths.agent)) return;
  Result<Done> restart = restart_agent(paths);
  if (!restart.ok()) std::cerr << "print agent: " << restart.error() << "\n";
}
