#pragma once
// The working copy the shell keeps in the agent's data folder of the agent
// delivered with the application. Blocking; callers stay off the UI thread.

#include <optional>
#include <string>

#include "agent_paths.h"
#include "result.h"

/// `install_agent_copy`'s answer: whether the working copy was replaced, or an error.
using CopyResult = Result<bool>;

/// The agent program in the resource folder `resources`, when the folder is
/// known and the file's status can be read.
std::optional<std::string> resource_agent_path(const std::string& resources);

/// Brings the working copy `paths.agent` up to date with the resource copy
/// (whole files compared byte for byte), stopping the old copy's processes
/// when it is replaced. Callers (threads or processes) are serialised on the
/// copy's folder, so they never share the temporary file. Unchanged when there
/// is no resource copy.
CopyResult install_agent_copy(const AgentPaths& paths);

/// Readies `paths.agent` to be run: brings the working copy up to date
/// (install_agent_copy) where the shell keeps one; where the agent runs in
/// place, stops the agents still running a copy an older build left in the
/// data folder and deletes it (its agent moves to the installed one when it
/// is started next). True when it changed what runs.
CopyResult prepare_agent(const AgentPaths& paths);
