#include "agent_status.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent_process.h"
#include "child_process.h"
#include "file_text.h"
#include "printer_command_rules.h"
#include "utf8.h"

bool read_config_text(const std::string& text, std::string* store, std::string* station) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  auto string_member = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (store) *store = string_member("store").value_or("");
  if (station) *station = string_member("station_name").value_or("");

  std::optional<std::string> token = string_member("token");
  if (!token || token->empty()) return false;
  auto id = doc.find("station_id");
  if (id == doc.end()) return false;
  if (id->is_number_integer()) {
    // Unsigned values above the signed range do not count.
    if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    return id->get<int64_t>() != 0;
  }
  // Written as 5.0 or 1e3 it is not a station number: the agent itself cannot
  // load such a file as a configuration.
  return false;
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
