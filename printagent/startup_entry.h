#pragma once
// What both start-at-login back-ends share: the entry's label, the command it
// runs, and the small steps of writing and loading it.

#include <string>
#include <vector>

#include "error.h"

/// The label of the entry, and the name of both the plist and the unit.
extern const char* const kStartupLabel;  // "in.orvane.printagent"

/// What the entry runs: this program's path with symbolic links resolved (or
/// as it is when they cannot be) and the configuration path made absolute.
struct StartupCommand {
  std::string program;
  std::string config;
};

/// Errors: "cannot find executable path", or the working directory's error.
Result<StartupCommand> startupCommand(const std::string& configPath);

/// `path` made absolute against the working directory and cleaned lexically
/// ("." and ".." resolved, repeated "/" folded).
Result<std::string> absolutePath(const std::string& path);

/// Runs a command (output and errors collected together) up to `tries` times,
/// waiting `waitMs` after every failed run, the last one included. `err` is
/// the last run's process error or none; `value` that run's output, trimmed.
Result<std::string> runWithRetries(const std::vector<std::string>& argv, int tries, int waitMs);

/// Deletes `path`; a file that does not exist counts as deleted.
Error removeIfExists(const std::string& path);
