#pragma once
// Taking this PC out of service as a print station: the file-system half of
// "Remove print agent" (no toolkit). The server keeps the station and its
// printers, with auto-print switched off, so invoices do not queue for a PC
// that no longer prints.

#include <string>

#include "agent_paths.h"
#include "result.h"

/// Unregisters the agent at `paths` from start at login, stops it, deletes the
/// working copy, the configuration (with any temporary copy an interrupted
/// save left) and the log, and writes the removed marker. The error names the
/// first file that could not be deleted, or why the marker could not be
/// written: "{path}: {system error}".
Result<Done> remove_agent_files(const AgentPaths& paths);

/// The message for the user, in English and Hindi: success, or
/// "Could not remove the print agent: {error} / ...".
std::string removal_notice(const Result<Done>& removal);

/// What "Remove print agent" will do, for the question asked before it, in English and Hindi.
std::string removal_question();

/// Switches off auto-print on the server for every printer of the station the
/// agent at `paths` is paired as (the working copy, else the delivered agent,
/// runs --stop-auto all): the number of printers, 0 when not paired, or why not.
Result<int> stop_station_auto_print(const AgentPaths& paths);

/// The outcome of stop_station_auto_print for the user, in English and Hindi.
std::string auto_print_notice(const Result<int>& stopped);
