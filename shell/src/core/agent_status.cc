#include "agent_status.h"

#include <cstdlib>

#include "agent_copy.h"
#include "agent_process.h"
#include "child_process.h"
#include "file_text.h"
#include "json_members.h"
#include "printer_command_rules.h"
#include "utf8.h"

ConfigFacts read_config_text(const std::string& text) {
  ConfigFacts facts;
  nlohmann::json doc = parse_file_json(text);
  if (!doc.is_object()) return facts;
  facts.store = text_member(doc, "store");
  facts.station = text_member(doc, "station_name");
  // A station number written as 5.0, 1e3 or above the signed range does not
  // count: the agent itself cannot load such a file as a configuration.
  facts.paired = !text_member(doc, "token").empty() && integer_member(doc, "station_id") != 0;
  return facts;
}

std::string suggested_pc_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    // A name that utf8_lossy would alter is passed over, so the next source is tried.
    if (v && *v && utf8_lossy(v) == v) return v;
  }
  Result<ChildOutput> run = run_child({"hostname"}, std::nullopt);
  if (!run.ok()) return "Counter PC";
  return trim_space(utf8_lossy(run.value().out));
}

AgentStatus read_agent_status(const AgentPaths& paths) {
  AgentStatus status;
  Result<std::string> text = read_whole_file(paths.config);
  if (text.ok()) {
    ConfigFacts facts = read_config_text(text.value());
    status.configured = facts.paired;
    status.store = facts.store;
    status.station = facts.station;
  }
  bool copy_present = file_exists(paths.agent);
  status.agent_found = copy_present || resource_agent_path(paths.resources).has_value();
  status.running = copy_present && is_agent_running(paths.agent, agent_config_of(paths));
  status.pc_name = suggested_pc_name();
  status.server = paths.server;
  return status;
}
