#pragma once
// The print agent as a process: running the working copy with options, finding
// and stopping its processes, restarting it, and the check at the shell's
// start. Blocking; callers stay off the UI thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent_paths.h"
#include "result.h"

/// Runs the working copy with "--config" and `options`; `input` plus a line feed
/// goes to its standard input. Success yields stdout followed by stderr; a
/// failure yields one line of text (see agent_error_message).
Result<std::string> run_agent(const AgentPaths& paths, const std::vector<std::string>& options,
                              const std::optional<std::string>& input);

/// The message of a failed agent run, from its combined output: the last non-empty
/// trimmed line without the agent's log time stamp, or "Unknown error".
std::string agent_error_message(const std::string& output);

/// An extended regular expression that pgrep/pkill -f match only against command
/// lines whose program is exactly `path` (its metacharacters escaped).
std::string process_pattern(const std::string& path);

/// True when a process runs `path` (pgrep -f).
bool is_agent_running(const std::string& path);

/// How long a stopping agent may take: it finishes the receipt it is printing
/// (its own limit is 90 s) before it ends.
constexpr std::chrono::seconds kAgentStopLimit{100};

/// Asks every process running `path` to stop (pkill -f) and waits until none
/// runs; one still running after kAgentStopLimit is killed.
void stop_agent(const std::string& path);

/// Deletes the removed marker, refreshes the working copy, stops the agent and
/// has it register itself for start at login ("--install-startup").
Result<Done> restart_agent(const AgentPaths& paths);

/// Start-up check: unless removed, refreshes the working copy and restarts the
/// agent when it changed, is not registered, or is not running. Errors go to stderr.
void agent_startup_check(const AgentPaths& paths);
