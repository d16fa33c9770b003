#pragma once
// Start at login on macOS: a per-user launchd agent.

#include <string>

#include "error.h"
#include "startup_entry.h"

/// $HOME/Library/LaunchAgents/in.orvane.printagent.plist (HOME from the
/// environment; a missing HOME gives a relative path).
std::string launchAgentPath();

/// "gui/UID" with the numeric user id.
std::string launchDomain();

/// "&", "<", ">", "\"" and "'" replaced by their XML entities in one pass.
std::string xmlEscape(const std::string& s);

/// The property list, byte for byte; both paths are escaped here.
std::string launchAgentPlist(const StartupCommand& cmd);

/// Writes the plist (folder 0755, file 0644), boots out any earlier entry and
/// bootstraps the new one in domain gui/UID, up to 10 tries 300 ms apart.
/// Error after the last: "launchctl bootstrap: ERROR: OUTPUT"; the file stays.
Result<std::string> installStartupLaunchd(const std::string& configPath);

/// Boots the entry out (result ignored) and deletes the plist.
Error uninstallStartupLaunchd();
