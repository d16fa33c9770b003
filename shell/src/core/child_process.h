#pragma once
// Child processes for the shell: one blocking call that starts a program with an
// argument list, feeds its standard input, reads both outputs and waits for it.

#include <optional>
#include <string>
#include <vector>

/// How a child ended and what it wrote. `started` is false when the program
/// could not be started (then `error` holds the system error); `error` is also
/// set when reading its output or waiting for it failed after the start.
struct ChildRun {
  bool started = false;
  std::string error;
  bool exited = false;  // ended by exit(), not by a signal
  int exit_code = -1;   // valid when `exited`
  std::string out;      // standard output, raw bytes
  std::string err;      // standard error, raw bytes
};

/// Runs argv (argv[0] is looked up on PATH when it holds no "/") with the shell's
/// environment and current folder. With `input`, the child's standard input is a
/// pipe that receives the text and is then closed; without, the null device.
/// Both outputs are read concurrently to their end. Blocks until the child ends.
ChildRun run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input);

/// True when the run started and ended with exit status 0.
inline bool child_succeeded(const ChildRun& run) { return run.started && run.error.empty() && run.exited && run.exit_code == 0; }
