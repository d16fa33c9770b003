#pragma once
// Where the print agent lives for this user: its data folder and the files
// the shell and the agent both use there.

#include <optional>
#include <string>

#include "result.h"

/// Where the agent lives for this user.
struct AgentPaths {
  std::string agent;      // the working copy: data folder + "kassora-print-agent"
  std::string config;     // data folder + "config.json"
  std::string server;     // the server base URL the shell pairs with
  std::string resources;  // the application's resource folder ("" when unknown)
};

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
/// pairing with `server`, the delivered agent in `resources`.
AgentPaths agent_paths(const std::string& server, const std::string& resources);

/// The removal marker: data folder + "removed".
std::string removed_marker_path();

/// True when the file's status can be read.
bool file_exists(const std::string& path);
