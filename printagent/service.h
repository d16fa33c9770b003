#pragma once
// Start at login without administrator rights: a per-user launchd agent on
// macOS, a systemd user service elsewhere. Both backends are always built (and
// tested); installStartup and uninstallStartup pick the one of the platform the
// program is built for. What both write and run is in startup_entry.h.

#include <string>
#include <vector>

#include "error.h"
#include "service_launchd.h"
#include "service_systemd.h"

/// Whether the start-at-login entry is on, as the service manager says.
struct StartupState {
  bool on = false;
  /// Why the service manager could not be asked ("" when it answered).
  std::string unknown;
};

/// This platform's StartupState: on Linux `systemctl --user is-enabled`, on
/// macOS whether the launchd agent's file is there.
StartupState startupState();

/// Writes and loads the start-at-login entry of this platform, which runs this
/// program with --run --config <absolute configPath>. Returns the entry
/// file's path.
Result<std::string> installStartup(const std::string& configPath);

/// Unloads and deletes the start-at-login entry of this platform; a missing
/// entry counts as removed.
Error uninstallStartup();

/// Always refused: "--install-service is Windows-only (on PLATFORM use --install-startup)".
Error installService();
/// Always refused: "--uninstall-service is Windows-only (on PLATFORM use --uninstall-startup)".
Error uninstallService();

/// Where this platform's entry file lies (launchAgentPath or systemdUnitPath).
std::string startupEntryPath();
