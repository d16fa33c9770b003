#pragma once
// The print agent as a process: running it (paths.agent) with options,
// restarting it, and the check at the shell's start. Blocking; callers stay off the UI thread.

#include <optional>
#include <string>
#include <vector>

#include "agent_copy.h"
#include "agent_paths.h"
#include "result.h"
#include "running_agent.h"

/// Readies the agent (prepare_agent), then runs it with "--config" and
/// `options`; `input` plus a line feed goes to its standard input. Success yields stdout followed by stderr; a
/// failure yields one line of text (see agent_error_message).
Result<std::string> run_agent(const AgentPaths& paths, const std::vector<std::string>& options,
                              const std::optional<std::string>& input);

/// The message of a failed agent run, from its combined output: the last non-empty
/// trimmed line without the agent's log time stamp, or "Unknown error".
std::string agent_error_message(const std::string& output);

/// Deletes the removed marker, readies the agent (prepare_agent), stops it and
/// has it register itself for start at login ("--install-startup").
Result<Done> restart_agent(const AgentPaths& paths);

/// Start-up check: unless removed, readies the agent and restarts it when that
/// changed what runs, when the start-at-login entry does not run it (an older
/// build's unit on Linux), or when it is not running. Errors go to stderr.
void agent_startup_check(const AgentPaths& paths);
