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
  (void)run_child({"pkill", "-f", process_pattern(path)}, std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}
