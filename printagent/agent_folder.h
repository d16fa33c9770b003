#pragma once
// The agent's folder (config.json, the journal, the log) staying where the
// run found it. A folder renamed or deleted under a running agent would leave
// it writing to open files nobody reads, with no rotation or compaction, so
// the run ends instead: the service manager starts the agent again, which
// then waits for setup.

#include <sys/types.h>

#include <string>

/// The folder of a configuration as the run found it.
struct AgentFolder {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;  // it could be looked at when the run began
  bool gone = false;   // seen moved or deleted (and logged)
};

/// The folder of `configPath` now.
AgentFolder agentFolder(const std::string& configPath);

/// Whether the folder's path no longer names the folder the run began in
/// (renamed, deleted or replaced). The first time it logs "the agent's folder
/// PATH was moved or deleted: stopping".
bool agentFolderGone(AgentFolder& folder);
