#pragma once
// Taking this PC out of service as a print station: the file-system half of
// "Remove print agent" (no toolkit). The server's station record is untouched.

#include <string>

/// Unregisters the agent from start at login, stops it, deletes the working
/// copy, the configuration (with any temporary copy an interrupted save left)
/// and the log, and writes the removed marker.
/// Returns the message for the user, in English and Hindi: success, or
/// "Could not remove the print agent: ... / ...".
std::string remove_agent_files();
