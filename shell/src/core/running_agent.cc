#include "running_agent.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "utf8.h"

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
