#include "printer_commands.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent_runner.h"
#include "printer_command_rules.h"
#include "printer_reports.h"

namespace {

using ordered_json = nlohmann::ordered_json;

std::string to_json_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

CommandOutcome resolve(const ordered_json& value) { return CommandOutcome{true, to_json_text(value), ""}; }
CommandOutcome reject(const std::string& error) { return CommandOutcome{false, "", error}; }

}  // namespace

CommandOutcome printer_status() {
  AgentStatus s = read_agent_status();
  ordered_json object = {{"agent_found", s.agent_found}, {"configured", s.configured}, {"running", s.running},
                         {"store", s.store},             {"station", s.station},       {"pc_name", s.pc_name},
                         {"server", s.server}};
  return resolve(object);
}

CommandOutcome printer_list() {
  AgentResult run = run_agent(agent_paths(), {"--list-printers", "--json"}, std::nullopt);
  if (!run.ok) return reject(run.error);
  std::string line = listing_line(run.text);
  // The parser's message names the line and column of the fault; it is the
  // agent's output that is wrong, not the user's input.
  try {
    return resolve(ordered_json::parse(line));
  } catch (const ordered_json::parse_error& e) {
    return reject(std::string("Unexpected agent output: ") + e.what());
  }
}

CommandOutcome printer_pair(const std::string& user, const std::string& password, const std::string& station) {
  AgentPaths paths = agent_paths();
  AgentCall call = pair_call(user, password, station, paths.server);
  if (!call.error.empty()) return reject(call.error);
  AgentResult run = run_agent(paths, call.options, password);
  refresh_status_label();
  if (!run.ok) return reject(run.error);
  return resolve(confirmation_line(run.text));
}

CommandOutcome printer_add(const std::string& kind, const std::string& target, uint32_t paper) {
  AgentCall call = add_call(kind, target, paper);
  if (!call.error.empty()) return reject(call.error);
  AgentResult run = run_agent(agent_paths(), call.options, std::nullopt);
  if (!run.ok) return reject(run.error);
  return resolve(confirmation_line(run.text));
}

CommandOutcome printer_restart() {
  AgentResult run = restart_agent(agent_paths());
  // Give the service manager a moment to start the agent before the label reads its state.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  refresh_status_label();
  if (!run.ok) return reject(run.error);
  return resolve(nullptr);
}

CommandOutcome printer_test() {
  AgentResult run = run_agent(agent_paths(), {"--test"}, std::nullopt);
  if (!run.ok) return reject(run.error);
  return resolve(trim_space(run.text));
}

CommandOutcome printer_report() {
  std::ifstream in(status_file_path(agent_paths().config), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return CommandOutcome{true, printer_reports_json(parse_printer_reports(text.str())), ""};
}
