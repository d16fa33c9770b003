#pragma once
// Start at login: a per-user launchd agent on macOS, a systemd user service
// elsewhere. Both backends are always built; installStartup picks one.

#include <string>

#include "error.h"

/// Writes and loads the start-at-login entry that runs this program with
/// --run --config <absolute configPath>. Returns the entry file's path.
Result<std::string> installStartup(const std::string& configPath);

/// Unloads and deletes the start-at-login entry; a missing entry is success.
Error uninstallStartup();

/// Always refused on this platform.
Error installService();
Error uninstallService();
