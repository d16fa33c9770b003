#pragma once
// The menu's printer status item: what it says, from the agent's process, its
// configuration, the removed marker and the printers' latest outcomes.

#include <string>

#include "agent_status.h"

/// Everything the status item's label follows.
struct StatusItemFacts {
  AgentStatus agent;
  bool removed = false;           // the removed marker is present
  bool printed_recently = false;  // the agent wrote its status file a moment ago
  std::string problem;            // printer_problems() of the status file; empty when none
};

/// "Printer: agent missing", "Printer: agent removed", "Printer: connected ({station})",
/// "Printer: agent running, not set up", "Printer: agent stopped" or "Printer: not set up",
/// followed by " - " and the printers' problems while there are any. An agent
/// that has just written its status file is running, whatever the process list said.
std::string status_item_label(const StatusItemFacts& facts);

/// Reads the facts for the agent at `paths`; never fails.
StatusItemFacts read_status_item_facts(const AgentPaths& paths);
