#pragma once
// Start at login without administrator rights: a per-user launchd agent on
// macOS, a systemd user service elsewhere. Both backends are always built (and
// tested); installStartup and uninstallStartup pick the one of the platform the
// program is built for.

#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"

/// The label of the entry, and the name of both the plist and the unit.
extern const char* const kStartupLabel;  // "in.orvane.printagent"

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

/// What the entry runs: this program's path with symbolic links resolved (or
/// as it is when they cannot be) and the configuration path made absolute.
struct StartupCommand {
  std::string program;
  std::string config;
};

/// Errors: "cannot find executable path", or the working directory's error.
Result<StartupCommand> startupCommand(const std::string& configPath);

/// `path` made absolute against the working directory and cleaned lexically
/// ("." and ".." resolved, repeated "/" folded).
Result<std::string> absolutePath(const std::string& path);

/// Runs a command (output and errors collected together) up to `tries` times,
/// waiting `waitMs` after every failed run, the last one included. `err` is
/// the last run's process error or none; `value` that run's output, trimmed.
Result<std::string> runWithRetries(const std::vector<std::string>& argv, int tries, int waitMs);

/// Deletes `path`; a file that does not exist counts as deleted.
Error removeIfExists(const std::string& path);

// --- launchd (macOS) ---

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
/// Error after the last: "launchctl bootstrap: %v: %s"; the file stays.
Result<std::string> installStartupLaunchd(const std::string& configPath);

/// Boots the entry out (result ignored) and deletes the plist.
Error uninstallStartupLaunchd();

// --- systemd user service (Linux) ---

/// $XDG_CONFIG_HOME/systemd/user/in.orvane.printagent.service, with
/// XDG_CONFIG_HOME defaulting to $HOME/.config when unset or not absolute.
std::string systemdUnitPath();

/// One ExecStart= argument in double quotes, with the escapes systemd undoes
/// ("\\", "\"", control characters) and its specifier and variable signs
/// doubled ("%%", "$$"), so the text reaches the program unchanged.
std::string systemdQuote(const std::string& arg);

/// The program path as the first word of ExecStart=. systemd refuses quotes,
/// backslashes and control characters there; such a path is an error.
Result<std::string> systemdExecutable(const std::string& path);

/// The unit file: runs the program with --run --config PATH, starts at login
/// (default.target), restarts after a failure but not after a clean exit, at
/// most every 30 seconds, output discarded. Fails as systemdExecutable does.
Result<std::string> systemdUnit(const StartupCommand& cmd);

/// Writes the unit (folder 0755, file 0644), then `systemctl --user`
/// daemon-reload, enable and restart (which replaces a running agent).
/// Error: "systemctl --user VERB: %v: %s"; the file stays.
Result<std::string> installStartupSystemd(const std::string& configPath);

/// `systemctl --user disable --now` (result ignored), deletes the unit and
/// reloads systemd (result ignored).
Error uninstallStartupSystemd();
