#pragma once
// The shell's side of the print agent: it keeps a per-user working copy of the
// agent program, runs it with options, looks for it among the processes, and
// reads its configuration file. All of it blocks; callers stay off the UI thread.

#include <optional>
#include <string>
#include <vector>

/// Where the agent lives for this user. Derived afresh at every use.
struct AgentPaths {
  std::string agent;   // the working copy: data folder + "kassora-print-agent"
  std::string config;  // data folder + "config.json"
  std::string server;  // the server base URL the shell pairs with
};

/// What the shell knows about the agent, in the order printer_status writes it.
struct AgentStatus {
  bool agent_found = false;
  bool configured = false;
  bool running = false;
  std::string store;
  std::string station;
  std::string pc_name;
  std::string server;
};

/// An operation's answer: `ok` with its `text` (output), or the error in `error`.
struct AgentResult {
  bool ok = false;
  std::string text;
  std::string error;
};

/// `install_agent_copy`'s answer: whether the working copy was replaced, or an error.
struct CopyResult {
  bool ok = false;
  bool changed = false;
  std::string error;
};

/// The folder of the working copy, config.json, agent.log and the removed
/// marker; the agent finds the same one by the same rule.
/// macOS: $HOME + "Library/Application Support/Kassora" (relative when HOME is unset).
std::string mac_agent_data_folder();
/// Linux: $XDG_DATA_HOME/kassora when XDG_DATA_HOME is absolute, else
/// $HOME/.local/share/kassora (relative when HOME is unset or empty).
std::string xdg_agent_data_folder();
/// The one of the platform the shell is built for.
std::string agent_data_folder();

/// The paths, with the server URL compiled into the shell.
AgentPaths agent_paths();

/// The launch-at-login entry the agent writes for itself on this platform
/// (launchd plist on macOS, systemd user unit elsewhere).
std::string startup_entry_path();

/// The removal marker: data folder + "removed".
std::string removed_marker_path();

/// The agent program in the application's resource folder, when the folder is
/// known and the file's status can be read.
std::optional<std::string> resource_agent_path();

/// Brings the working copy at `dest` up to date with the resource copy (whole
/// files compared byte for byte). Serialised within the process, so concurrent
/// callers never share the temporary file. Unchanged when there is no resource copy.
CopyResult install_agent_copy(const std::string& dest);

/// Runs the working copy with "--config" and `options`; `input` plus a line feed
/// goes to its standard input. Success yields stdout followed by stderr; a
/// failure yields one line of text (see agent_error_message).
AgentResult run_agent(const AgentPaths& paths, const std::vector<std::string>& options,
                      const std::optional<std::string>& input);

/// The message of a failed agent run, from its combined output: the last non-empty
/// trimmed line without the agent's log time stamp, or "Unknown error".
std::string agent_error_message(const std::string& output);

/// An extended regular expression that pgrep/pkill -f match only against command
/// lines whose program is exactly `path` (its metacharacters escaped).
std::string process_pattern(const std::string& path);

/// True when a process runs `path` (pgrep -f).
bool is_agent_running(const std::string& path);

/// Kills every process running `path` (pkill -f), then pauses 0.5 s.
void stop_agent(const std::string& path);

/// Deletes the removed marker, refreshes the working copy, stops the agent and
/// has it register itself for start at login ("--install-startup").
AgentResult restart_agent(const AgentPaths& paths);

/// Whether a configuration file's text pairs this PC: a non-empty string "token"
/// and a whole, non-zero, 64-bit "station_id" number. Also fills store/station.
bool read_config_text(const std::string& text, std::string* store, std::string* station);

/// The agent's state; never fails.
AgentStatus read_agent_status(const AgentPaths& paths);
AgentStatus read_agent_status();

/// A suggested station name: COMPUTERNAME, HOSTNAME, `hostname`, else "Counter PC".
std::string suggested_pc_name();

/// Reads the status and hands the label to the menu's status item.
void refresh_status_label();

/// Start-up check: unless removed, refreshes the working copy and restarts the
/// agent when it changed, is not registered, or is not running. Errors go to stderr.
void agent_startup_check();
