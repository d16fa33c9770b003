#pragma once
// Taking this PC out of service as a print station: the file-system half of
// "Remove print agent" (no toolkit). The server's station record is untouched.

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
