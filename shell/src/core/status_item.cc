#include "status_item.h"

#include <sys/stat.h>

#include <ctime>

#include "auto_print_off.h"
#include "file_text.h"
#include "plain_text.h"
#include "printer_failures.h"
#include "printer_reports.h"
#include "report_texts.h"

namespace {

// An agent that wrote its status file this recently is running, even when the
// process list missed it (it was being restarted while the label was read); a
// stopped agent reads "stopped" no later than this after its last job.
constexpr time_t kRecentSeconds = 15;

}  // namespace

std::string status_item_label(const StatusItemFacts& facts) {
  const AgentStatus& agent = facts.agent;
  bool running = agent.running || facts.printed_recently;
  TextPair state;
  if (!agent.agent_found) state = {"Printer: agent nahi mila", "Printer: agent missing"};
  else if (facts.removed && !agent.running) state = {"Printer: agent hata diya", "Printer: agent removed"};
  else if (running && agent.configured) state = {"Printer: jud gaya", "Printer: connected (" + agent.station + ")"};
  else if (running) state = {"Printer: setup baaki", "Printer: agent running, not set up"};
  else if (agent.configured) state = {"Printer: agent ruka hai", "Printer: agent stopped"};
  else state = {"Printer: setup nahi hua", "Printer: not set up"};
  std::string label = state.english + " / " + state.hindi;
  std::vector<TextPair> problems = facts.problems;
  // Short, as the printers' causes are: both languages fit the width with a usual name.
  for (const std::string& name : facts.auto_print_off)
    problems.push_back({name + ": auto-print band", name + ": auto-print off"});
  bool shows_problems = agent.agent_found && !(facts.removed && !agent.running);
  if (running && agent.configured && facts.server) {
    // "connected" would be wrong: no receipt prints while this lasts.
    label = "Printer: not printing - " + facts.server->words.english + " / " + facts.server->words.hindi;
  } else if (shows_problems && problems.size() == 1) {
    label = state.english + " - " + problems[0].english + " / " + problems[0].hindi;
  } else if (shows_problems && problems.size() > 1) {
    std::string n = std::to_string(problems.size());
    label = state.english + " - " + n + " printers need attention / " + n + " printer dekhein";
  }
  return plain_line(label, kStatusItemChars);
}

StatusItemFacts read_status_item_facts(const AgentPaths& paths) {
  StatusItemFacts facts;
  facts.agent = read_agent_status(paths);
  struct stat st {};
  facts.removed = ::stat(removed_marker_path().c_str(), &st) == 0;
  facts.auto_print_off = read_auto_print_off(auto_print_off_path(paths.config));
  std::string status_path = status_file_path(paths.config);
  if (::stat(status_path.c_str(), &st) == 0) {
    facts.printed_recently = std::time(nullptr) - st.st_mtime < kRecentSeconds;
    std::string text = read_file_or_empty(status_path);
    facts.problems = printer_problems(parse_printer_reports(text));
    facts.server = connection_problem(parse_server_connection(text));
  }
  return facts;
}
