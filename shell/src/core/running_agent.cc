#include "running_agent.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "utf8.h"

namespace {

// `text` with the extended regular expression's metacharacters escaped.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : utf8_lossy(text)) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// This user's processes only: the installed agent is every user's program.
std::string this_user() { return std::to_string(::geteuid()); }

}  // namespace

std::string process_pattern(const std::string& path, const std::string& config) {
  // pgrep/pkill read their argument as an extended regular expression matched
  // anywhere in the command line: escape it, and pin it to the program word so a
  // longer path ("...-agent.new") or an editor holding the path does not match.
  if (config.empty()) return "^" + literal(path) + "( |$)";
  return "^" + literal(path) + " (.* )?--config " + literal(config) + "( |$)";
}

bool is_agent_running(const std::string& path, const std::string& config) {
  return child_succeeded(run_child({"pgrep", "-u", this_user(), "-f", process_pattern(path, config)}, std::nullopt));
}

void stop_agent(const std::string& path, const std::string& config) {
  // SIGTERM lets the agent finish the receipt it is printing (up to its own
  // 90 s limit); a restart that did not wait would leave the window saying the
  // agent restarted while the old one still prints.
  const auto deadline = std::chrono::steady_clock::now() + kAgentStopLimit;
  (void)run_child({"pkill", "-u", this_user(), "-f", process_pattern(path, config)}, std::nullopt);
  while (is_agent_running(path, config)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)run_child({"pkill", "-KILL", "-u", this_user(), "-f", process_pattern(path, config)}, std::nullopt);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}
