#pragma once
// Child processes for the shell: one blocking call that starts a program with an
// argument list, feeds its standard input, reads both outputs and waits for it,
// for at most a time limit.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

/// How a child ended and what it wrote.
struct ChildOutput {
  bool exited = false;  // ended by exit(), not by a signal
  int exit_code = -1;   // valid when `exited`
  std::string out;      // standard output, raw bytes
  std::string err;      // standard error, raw bytes
};

/// The longest a child may run: the agent's slowest calls talk to the server
/// and to the service manager, each with limits of their own well below this.
inline constexpr std::chrono::milliseconds kChildLimit = std::chrono::minutes(3);

/// Runs argv (argv[0] is looked up on PATH when it holds no "/") with the shell's
/// environment and current folder. With `input`, the child's standard input is a
/// pipe that receives the text and is then closed; without, the null device.
/// Both outputs are read concurrently to their end. Blocks until the child ends
/// or `limit` has passed; a child still running then is killed.
/// Errors: "cannot start PROGRAM: {system error}", "PROGRAM: {system error}"
/// when reading its output or waiting for it failed, and "PROGRAM did not end
/// within N s and was stopped".
Result<ChildOutput> run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                              std::chrono::milliseconds limit = kChildLimit);

/// True when the run ended by itself with exit status 0.
inline bool child_succeeded(const Result<ChildOutput>& run) {
  return run.ok() && run.value().exited && run.value().exit_code == 0;
}
