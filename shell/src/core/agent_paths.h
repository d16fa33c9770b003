#pragma once
// Where the print agent lives for this user: its data folder and the files
// the shell and the agent both use there.

#include <optional>
#include <string>

#include "platform.h"
#include "result.h"

/// Where the agent lives for this user.
struct AgentPaths {
  std::string agent;      // the program the shell runs (see agent_paths_for)
  std::string config;     // data folder + "config.json"
  std::string server;     // the server base URL the shell pairs with
  std::string resources;  // the application's resource folder ("" when unknown)
  /// Data folder + "kassora-print-agent": the working copy, kept up to date
  /// from `resources`, when it is `agent`; otherwise a copy an older build
  /// left there, which is stopped and removed.
  std::string copy;
};

/// True when the shell runs a working copy of the agent (macOS), false when
/// it runs the installed agent in place (Linux).
inline bool uses_working_copy(const AgentPaths& paths) { return !paths.copy.empty() && paths.agent == paths.copy; }

/// What tells this user's agent processes from others of the same program:
/// nothing for a working copy (its path is this user's own), the
/// configuration for the installed agent, which every user runs.
inline std::string agent_config_of(const AgentPaths& paths) { return uses_working_copy(paths) ? "" : paths.config; }

/// The agent's configuration file in its data folder.
inline constexpr const char* kConfigFileName = "config.json";

/// The name the agent's start-at-login entry goes by (launchd label, systemd unit name).
inline constexpr const char* kStartupLabel = "in.orvane.printagent";

// Both platforms' rules are built everywhere (platform.h picks this build's);
// they are the agent's rules, and a test runs both programs on the same cases.

/// The folder of the working copy, config.json, agent.log and the removed
/// marker on macOS: $HOME/Library/Application Support/Kassora; without a HOME
/// (unset or empty), $APPDATA/Kassora, else the relative ".kassora".
std::string mac_agent_data_folder();
/// The same on Linux: $XDG_DATA_HOME/kassora when XDG_DATA_HOME is absolute,
/// else $HOME/.local/share/kassora (relative without a HOME).
std::string xdg_agent_data_folder();

/// The launchd agent the agent writes for start at login (macOS):
/// $HOME/Library/LaunchAgents/in.orvane.printagent.plist (relative without a HOME).
std::string mac_startup_entry_path();
/// The systemd user unit the agent writes (Linux): under $XDG_CONFIG_HOME when
/// it is absolute, else $HOME/.config: systemd/user/in.orvane.printagent.service.
std::string xdg_startup_entry_path();

/// "status.json", which the agent keeps beside its configuration file `config_path`.
std::string status_file_path(const std::string& config_path);

/// The paths in this platform's data folder (read from the environment now),
/// pairing with `server`, the delivered agent in `resources`. On macOS the
/// shell runs a working copy in the data folder (a bundle may be moved or
/// replaced while the agent runs); on Linux it runs the installed agent in
/// place, `resources` + "kassora-print-agent": the package's own program, which
/// upgrades replace and purge removes, and which runs where /home is noexec.
AgentPaths agent_paths_for(Platform platform, const std::string& server, const std::string& resources);
/// agent_paths_for this build's platform.
AgentPaths agent_paths(const std::string& server, const std::string& resources);

/// Whether the start-at-login entry runs the installed agent `paths.agent` in
/// place (Linux): the agent's own unit in the user's folder names it, or,
/// with none there, the package's unit lies beside its program folder
/// (PREFIX/lib/systemd/user for PREFIX/lib/kassora).
bool xdg_startup_entry_runs(const AgentPaths& paths);

/// The removal marker: data folder + "removed".
std::string removed_marker_path();

/// True when the file's status can be read.
bool file_exists(const std::string& path);
