#pragma once
// The bridge's commands (what the printer setup page may ask of the shell), in
// one table: each command's name, the decoding of its arguments and its body.
// The bridge finds a command here and nowhere else. The blocking bodies run the
// print agent and shape its output; the bridge runs them off the UI thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_paths.h"
#include "result.h"

/// A command's answer: the JSON text of its result, or the plain text that
/// rejects the page's promise.
using CommandOutcome = Result<std::string>;

struct BridgeCommand;

/// A command of the table with its decoded arguments.
struct BridgeCall {
  const BridgeCommand* command = nullptr;  // the table's entry
  std::string user, password, station;  // printer_pair
  std::string kind, target;             // printer_add (target also printer_check_address)
  uint32_t paper = 0;                   // printer_add
  std::string printer;                  // printer_stop_auto, printer_start_auto: an id, or "all"
  std::string job;                      // printer_discard_held, printer_print_held: a job number, or "all"
  std::string queue;                    // printer_resume_queue: a CUPS queue
  std::string name;                     // printer_add (optional), printer_rename: the printer's name
};

/// What a body works on and may ask of the shell; supplied by the bridge.
struct CommandContext {
  AgentPaths paths;
  /// Tells the shell the agent's state may have changed (the menu's status
  /// item reads it again); callable from any thread.
  std::function<void()> status_changed;
  /// Closes the calling window (UI thread); the outcome answers the page.
  std::function<CommandOutcome()> close_calling_window;
  /// Saves the support report into Downloads (blocking); the archive's path.
  std::function<Result<std::string>()> save_support_report;
  /// Held while an address check runs, so only one runs at a time; none in tests that need no limit.
  std::mutex* address_check = nullptr;
};

/// Where a command's body runs.
enum class CommandThread { Background, Ui };

struct BridgeCommand {
  std::string_view name;
  /// The call's arguments from the page's `args`, or the refusal
  /// ("invalid args `{key}` for command `{command}`: {reason}").
  Result<BridgeCall> (*decode)(const nlohmann::json& args, std::string_view command);
  CommandOutcome (*run)(const BridgeCall& call, const CommandContext& context);
  CommandThread thread;
};

/// The commands, in the order the page documents them.
std::span<const BridgeCommand> bridge_command_table();

/// The table's entry named `name`, or nullptr.
const BridgeCommand* find_bridge_command(std::string_view name);

// The bodies the tests also run directly against the agent; the others
// are reached through the table only.
CommandOutcome printer_status(const AgentPaths& paths);
CommandOutcome printer_list(const AgentPaths& paths);
CommandOutcome printer_pair(const AgentPaths& paths, const std::string& user, const std::string& password,
                            const std::string& station);
CommandOutcome printer_add(const AgentPaths& paths, const std::string& kind, const std::string& target, uint32_t paper,
                           const std::string& name = "");
/// The receipt printers on the PC's networks (`--find-printers --json`):
/// {"connections","printers":[{"address","make","model","registered",...}],"seconds","subnets","untried"}.
CommandOutcome printer_find(const AgentPaths& paths);
CommandOutcome printer_restart(const AgentPaths& paths);
/// A test page on every printer of the station, or on `printer` (its id) alone.
CommandOutcome printer_test(const AgentPaths& paths, const std::string& printer = "");
/// The printers' latest outcomes and conditions from the agent's status file
/// (an empty list when there is none yet).
CommandOutcome printer_report(const AgentPaths& paths);
/// Whether anything answers at a network printer's address:
/// {"address","reachable","hindi","english"} (see address_check.h). The target
/// must be a numeric address (and port); while another check runs, this one is refused.
CommandOutcome printer_check_address(const std::string& target, std::mutex* one_at_a_time = nullptr);
/// Switches off auto-print on the server for the station's printer `printer`
/// (an id, or "all"), leaving it registered: the agent's confirmation lines.
CommandOutcome printer_stop_auto(const AgentPaths& paths, const std::string& printer);

/// Switches auto-print on again for `printer` (an id, or "all").
CommandOutcome printer_start_auto(const AgentPaths& paths, const std::string& printer);
