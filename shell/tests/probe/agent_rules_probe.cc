// The agent's own answers about the files it shares with the shell, for the
// environment this probe runs in: one "name value" line each. The arguments
// are configuration file paths; each gets the status file beside it.

#include <cstdio>

#include "config.h"
#include "service.h"
#include "status_file.h"

int main(int argc, char** argv) {
  std::printf("mac_data %s\n", macDataFolder().c_str());
  std::printf("xdg_data %s\n", xdgDataFolder().c_str());
  std::printf("mac_startup %s\n", launchAgentPath().c_str());
  std::printf("xdg_startup %s\n", systemdUnitPath().c_str());
  // Run from an install folder, the agent keeps its configuration in its data folder.
  std::printf("config %s\n", defaultConfigPath().c_str());
  for (int i = 1; i < argc; ++i) std::printf("status %s\n", statusPath(argv[i]).c_str());
  return 0;
}
