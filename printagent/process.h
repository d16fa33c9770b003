#pragma once
// Child processes started with an argument list (never through a shell), the
// program found through PATH. Error texts say how the child ended: "exit status 1",
// "signal: killed", `exec: "lp": executable file not found in $PATH`.

#include <string>
#include <vector>

#include "error.h"

/// What to capture from the child.
enum class Capture {
  None,      // standard output and standard error go to /dev/null
  Stdout,    // standard output captured, standard error to /dev/null
  Combined,  // standard output and standard error captured together
};

struct ProcessOptions {
  Capture capture = Capture::Stdout;
  /// The child reads the agent's own standard input (for stty); otherwise
  /// /dev/null.
  bool inheritStdin = false;
};

/// Runs argv[0] with argv and waits for it. `value` holds the captured output
/// also when `err` is set (a non-zero exit status still has output).
Result<std::string> runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts);

/// Runs the child and captures its standard output.
Result<std::string> processOutput(const std::vector<std::string>& argv);

/// Runs the child and captures standard output and standard error together.
Result<std::string> processCombinedOutput(const std::vector<std::string>& argv);

/// Runs the child with its output discarded; `inheritStdin` passes the agent's
/// standard input to the child.
Error processRun(const std::vector<std::string>& argv, bool inheritStdin = false);

/// The program `name` names: a name holding "/" is
/// used as it is; else the first executable regular file in PATH.
Result<std::string> lookPath(const std::string& name);
