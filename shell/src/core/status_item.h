#pragma once
// The menu's printer status item: what it says, from the agent's process, its
// configuration, the removed marker and the printers' latest outcomes. The
// item opens printer setup.

#include <optional>
#include <string>
#include <vector>

#include "agent_status.h"
#include "report_texts.h"
#include "server_connection.h"

/// Everything the status item's label follows.
struct StatusItemFacts {
  AgentStatus agent;
  bool removed = false;             // the removed marker is present
  bool printed_recently = false;    // the agent wrote its status file a moment ago
  std::vector<TextPair> problems;   // printer_problems() of the status file
  std::optional<ConnectionProblem> server;  // what stands between the agent and the server
  std::vector<std::string> auto_print_off;  // registered printers whose auto-print is off, by name
};

/// The longest label, in characters: a menu item wider than this would run off a small screen.
inline constexpr size_t kStatusItemChars = 90;

/// "Printer: connected (Till 1) / Printer jud gaya", "Printer: agent stopped /
/// ...", ..., followed by " - " and the one printer's problem, or the number of
/// printers with one (a printer whose auto-print is off counts as one: new
/// invoices do not print on it by themselves), in both languages; cut to
/// kStatusItemChars. A running agent that cannot use the server says
/// "Printer: not printing - " and why, before any printer's problem. An agent
/// that has just written its status file is running, whatever the process list said.
std::string status_item_label(const StatusItemFacts& facts);

/// Reads the facts for the agent at `paths`; never fails.
StatusItemFacts read_status_item_facts(const AgentPaths& paths);
