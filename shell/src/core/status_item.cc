#include "status_item.h"

#include <sys/stat.h>

#include <ctime>

#include "file_text.h"
#include "printer_reports.h"

namespace {

// An agent that wrote its status file this recently is running, even when the
// process list missed it (it was being restarted while the label was read); a
// stopped agent reads "stopped" no later than this after its last job.
constexpr time_t kRecentSeconds = 15;

}  // namespace

std::string status_item_label(const StatusItemFacts& facts) {
  const AgentStatus& agent = facts.agent;
  if (!agent.agent_found) return "Printer: agent missing";
  if (facts.removed && !agent.running) return "Printer: agent removed";
  bool running = agent.running || facts.printed_recently;
  std::string label;
  if (running && agent.configured) label = "Printer: connected (" + agent.station + ")";
  else if (running) label = "Printer: agent running, not set up";
  else if (agent.configured) label = "Printer: agent stopped";
  else label = "Printer: not set up";
  if (!facts.problem.empty()) label += " - " + facts.problem;
  return label;
}

StatusItemFacts read_status_item_facts(const AgentPaths& paths) {
  StatusItemFacts facts;
  facts.agent = read_agent_status(paths);
  struct stat st {};
  facts.removed = ::stat(removed_marker_path().c_str(), &st) == 0;
  std::string status_path = status_file_path(paths.config);
  if (::stat(status_path.c_str(), &st) == 0) {
    facts.printed_recently = std::time(nullptr) - st.st_mtime < kRecentSeconds;
    facts.problem = printer_problems(parse_printer_reports(read_file_or_empty(status_path)));
  }
  return facts;
}
