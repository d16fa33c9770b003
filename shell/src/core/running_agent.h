#pragma once
// The processes that run the agent's working copy: finding and stopping them
// (pgrep/pkill). Blocking; callers stay off the UI thread.

#include <string>

/// An extended regular expression that pgrep/pkill -f match only against command
/// lines whose program is exactly `path` (its metacharacters escaped).
std::string process_pattern(const std::string& path);

/// True when a process runs `path` (pgrep -f).
bool is_agent_running(const std::string& path);

/// Kills every process running `path` (pkill -f), then pauses 0.5 s.
void stop_agent(const std::string& path);
