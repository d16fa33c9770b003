#pragma once
// Start at login on Linux: a systemd user service.

#include <string>

#include "error.h"
#include "startup_entry.h"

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

struct StartupState;

/// `systemctl --user is-enabled` of the unit: its output, and its error when
/// it did not exit with 0.
Result<std::string> systemdIsEnabled();

/// What is-enabled's answer means: on for "enabled" (and "enabled-runtime"),
/// off for the other states systemd names and for a unit it does not know;
/// anything else (no user bus, no systemctl) means it could not be asked, and
/// `unknown` says why.
StartupState systemdStartupState(const Result<std::string>& isEnabled);

/// Writes the unit (folder 0755, file 0644), then `systemctl --user`
/// daemon-reload, enable and restart (which replaces a running agent).
/// Error: "systemctl --user VERB: ERROR: OUTPUT"; the file stays.
Result<std::string> installStartupSystemd(const std::string& configPath);

/// `systemctl --user disable --now` (result ignored), deletes the unit and
/// reloads systemd (result ignored).
Error uninstallStartupSystemd();
