#include "agent_status.h"

#include <cstdlib>

#include "agent_process.h"
#include "child_process.h"
#include "file_text.h"
#include "json_members.h"
#include "printer_command_rules.h"
#include "utf8.h"

bool read_config_text(const std::string& text, std::string* store, std::string* station) {
  nlohmann::json doc = parse_file_json(text);
  if (!doc.is_object()) return false;
  if (store) *store = text_member(doc, "store");
  if (station) *station = text_member(doc, "station_name");
  if (text_member(doc, "token").empty()) return false;
  // A station number written as 5.0, 1e3 or above the signed range does not
  // count: the agent itself cannot load such a file as a configuration.
  return integer_member(doc, "station_id") != 0;
}

std::string suggested_pc_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    if (v && *v && utf8_lossy(v) == v) return v;
  }
  ChildRun run = run_child({"hostname"}, std::nullopt);
  if (!run.started) return "Counter PC";
  return trim_space(utf8_lossy(run.out));
}

AgentStatus read_agent_status(const AgentPaths& paths) {
  AgentStatus status;
  Result<std::string> text = read_whole_file(paths.config);
  if (text.ok()) status.configured = read_config_text(text.value(), &status.store, &status.station);
  bool copy_present = file_exists(paths.agent);
  status.agent_found = copy_present || resource_agent_path(paths.resources).has_value();
  status.running = copy_present && is_agent_running(paths.agent);
  status.pc_name = suggested_pc_name();
  status.server = paths.server;
  return status;
}
