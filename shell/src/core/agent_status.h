#pragma once
// What the shell knows about the print agent: its configuration text read
// into a pairing, the process looked for, the PC's suggested name. Blocking;
// callers stay off the UI thread.

#include <string>

#include "agent_paths.h"

/// What the shell knows about the agent, in the order printer_status writes it.
struct AgentStatus {
  bool agent_found = false;
  bool configured = false;
  bool running = false;
  std::string store;
  std::string station;
  std::string pc_name;
  std::string server;
};

/// What a configuration file's text says about the pairing.
struct ConfigFacts {
  bool paired = false;  // a non-empty string "token" and a whole, non-zero, 64-bit "station_id"
  std::string store;    // "store", "" when it is not a text
  std::string station;  // "station_name", "" when it is not a text
};

/// The pairing facts of a configuration file's text (none when it is not a JSON object).
ConfigFacts read_config_text(const std::string& text);

/// The agent's state; never fails.
AgentStatus read_agent_status(const AgentPaths& paths);

/// A suggested station name: COMPUTERNAME, HOSTNAME, `hostname`, else "Counter PC".
std::string suggested_pc_name();
