#pragma once
// The processes that run the agent: finding and stopping them
// (pgrep/pkill). Blocking; callers stay off the UI thread.

#include <chrono>
#include <string>

/// An extended regular expression that pgrep/pkill -f match only against command
/// lines whose program is exactly `path` (its metacharacters escaped) and,
/// when `config` is given, that carry "--config CONFIG".
std::string process_pattern(const std::string& path, const std::string& config = "");

/// True when a process of this user runs `path` (with `config`, see
/// process_pattern; pgrep -f).
bool is_agent_running(const std::string& path, const std::string& config = "");

/// How long a stopping agent may take: it finishes the receipt it is printing
/// (its own limit is 90 s) before it ends.
constexpr std::chrono::seconds kAgentStopLimit{100};

/// Asks every process of this user running `path` (with `config`) to stop
/// (pkill -f) and waits until none runs; one still running after
/// kAgentStopLimit is killed.
void stop_agent(const std::string& path, const std::string& config = "");
