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

/// The configuration the unit a package ships names ("%h" is the user's home).
inline constexpr const char* kPackagedUnitConfig = "%h/.local/share/kassora/config.json";

/// Where a package puts the unit of the agent at `program`: for
/// PREFIX/lib/kassora/kassora-print-agent, PREFIX/lib/systemd/user/in.orvane.printagent.service
/// (/usr/lib/systemd/user for the Debian package, where systemd finds it).
std::string packagedUnitPath(const std::string& program);

/// True when the unit text `unit` runs `cmd` as the package's unit does: ExecStart=
/// is the program with --run --config kPackagedUnitConfig, and that is
/// `cmd.config` for the home folder `home`.
bool packagedUnitRuns(const std::string& unit, const StartupCommand& cmd, const std::string& home);

/// Start at login for the agent at its own path (never a copy). When the
/// package's unit runs this program with this configuration, that unit is
/// enabled, and a unit of the same name in the user's folder (older builds
/// wrote one there, running a copy in the home folder; it would hide the
/// package's) is removed first: purging the package then removes what starts.
/// Otherwise (an agent built or installed by hand, another configuration)
/// the unit is written to the user's folder (folder 0755, file 0644). Then
/// `systemctl --user` daemon-reload, enable and restart (which replaces a
/// running agent). Returns the unit's path. Error: "systemctl --user VERB:
/// ERROR: OUTPUT"; a written file stays.
Result<std::string> installStartupSystemd(const std::string& configPath);

/// `systemctl --user disable --now` (result ignored), deletes the unit in the
/// user's folder and reloads systemd (result ignored). The package's unit
/// stays where the package put it, disabled.
Error uninstallStartupSystemd();
