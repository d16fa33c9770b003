#pragma once
// Agents that poll the same folder without its lock: builds from before the
// folder lock (a copy in the home folder still running after an upgrade)
// would print the jobs this agent prints and write to a journal it replaced.
// The agent holding the lock stops them.

#include <sys/types.h>

#include <string>
#include <vector>

/// What a process's command line says about it, as far as strays go.
struct AgentCommand {
  bool isAgent = false;  // its program is named kassora-print-agent
  bool polls = false;    // it was started with --run
  std::string config;    // its --config, as given ("" when none)
};

/// Reads a command line (arguments separated by NUL bytes, as /proc keeps it).
AgentCommand agentCommand(const std::string& cmdline);

/// This user's other processes (not this one) that poll with the
/// configuration folder of `configPath` (a relative --config taken against
/// the process's own working folder; without one, the folder beside its
/// program, where older builds kept their copy and its files) and have not
/// opened its agent.lock: an agent that uses the lock opens it before it
/// waits for it, and goes by itself.
std::vector<pid_t> strayAgents(const std::string& configPath);

/// Asks each stray agent to stop (SIGTERM), logging each.
void stopStrayAgents(const std::string& configPath);
