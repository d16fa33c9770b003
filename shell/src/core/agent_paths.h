#pragma once
// Where the print agent lives for this user, and the working copy the shell
// keeps there of the agent delivered with the application. Blocking; callers
// stay off the UI thread.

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

/// `install_agent_copy`'s answer: whether the working copy was replaced, or an error.
using CopyResult = Result<bool>;

/// The folder of the working copy, config.json, agent.log and the removed
/// marker; the agent finds the same one by the same rule.
/// macOS: $HOME + "Library/Application Support/Kassora" (relative when HOME is unset).
std::string mac_agent_data_folder();
/// Linux: $XDG_DATA_HOME/kassora when XDG_DATA_HOME is absolute, else
/// $HOME/.local/share/kassora (relative when HOME is unset or empty).
std::string xdg_agent_data_folder();

/// HOME joined with `relative`; `relative` alone when HOME is unset.
std::string under_home(const std::string& relative);

/// The paths in this platform's data folder (read from the environment now),
/// pairing with `server`, the delivered agent in `resources`.
AgentPaths agent_paths(const std::string& server, const std::string& resources);

/// The removal marker: data folder + "removed".
std::string removed_marker_path();

/// The agent program in the resource folder `resources`, when the folder is
/// known and the file's status can be read.
std::optional<std::string> resource_agent_path(const std::string& resources);

/// True when the file's status can be read.
bool file_exists(const std::string& path);

/// Brings the working copy `paths.agent` up to date with the resource copy
/// (whole files compared byte for byte), stopping the old copy's processes
/// when it is replaced. Callers (threads or processes) are serialised on the
/// copy's folder, so they never share the temporary file. Unchanged when there
/// is no resource copy.
CopyResult install_agent_copy(const AgentPaths& paths);
