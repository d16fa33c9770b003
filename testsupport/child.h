#pragma once
// Child processes for tests. Each child leads a process group of its own, so
// stopping it stops what it started too, and the group is named to the test
// guard, so it ends with the test however the test ends. Every child is
// reaped by its owner, on every path.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// Descriptors a child gets as standard input, output and error (-1 keeps
/// the test's own), and the folder it starts in (empty keeps the test's).
/// With `terminal` (a pseudo-terminal's device), the child leads a session of
/// its own with that terminal as its controlling terminal and its standard
/// input, output and error, as a program started in a terminal window.
struct ChildSetup {
  int in = -1;
  int out = -1;
  int err = -1;
  std::string cwd;
  std::string terminal;
};

class Child {
 public:
  Child() = default;
  /// Starts `argv` (found on PATH) with `env`, or the test's environment when `env` is empty.
  /// The test's sanitizer settings (ASAN_OPTIONS, ...) reach the child either way.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, ChildSetup setup = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool running() const { return pid_ > 0; }
  /// True while the child runs; reaps it once it has ended.
  bool stillRunning();
  pid_t pid() const { return pid_; }

  /// Waits for the child to end by itself: its exit status, or -1 when it was
  /// ended by a signal or did not end within `limit` (it is then stopped).
  int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(60));

  /// As waitExit, but the wait status as waitpid gives it (exit status or
  /// signal); nothing when the child did not end within `limit`.
  std::optional<int> waitStatus(std::chrono::milliseconds limit = std::chrono::seconds(60));

  /// Ends the child's group (SIGTERM, then SIGKILL after `grace`) and reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  /// True once the child has ended; it is not reaped yet.
  bool ended();
  /// Ends what is left of the child's group and reaps the child: its wait status.
  int reap();
  pid_t pid_ = -1;
};

/// A pipe whose ends close with it. The ends are not inherited by children
/// except as a ChildSetup descriptor.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  /// Closes the write end, once the child holds its own copy.
  void closeWrite();
};

/// The next line on `fd`, without its line feed; nothing when the writer
/// closed first or no line came within `limit`.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit = std::chrono::seconds(60));

/// The test's environment with `changes` applied ("NAME=value"; "NAME=" alone unsets).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

/// Runs `argv` to its end (at most `limit`): its exit status, or -1.
int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, ChildSetup setup = {},
             std::chrono::milliseconds limit = std::chrono::seconds(60));

/// A program whose standard output goes to a file, and the first line it
/// wrote there (a stand-in says where it listens); no line when it ended or
/// wrote none in time.
struct LoggedProgram {
  Child child;
  std::optional<std::string> firstLine;
};

/// Starts `argv` with the test's environment, its standard output written to
/// `outFile` (which others may read as it grows) and its standard input read
/// from `inFile` when one is given, and waits up to `limit` for its first line.
LoggedProgram startLogged(const std::vector<std::string>& argv, const std::string& outFile,
                          const std::string& inFile = "", std::chrono::milliseconds limit = std::chrono::seconds(60));

/// How a program ended and what it wrote.
struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string out;
  std::string err;
};

/// A program with pipes on its standard input, output and error.
struct RunningProgram {
  Pipe in, out, err;
  Child child;  // declared last: stopped before its pipes close
};

/// Starts `argv` with the test's environment changed by `changes` (see
/// environmentWith), `input` on its standard input and `cwd` as its folder.
std::unique_ptr<RunningProgram> startProgram(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& changes = {},
                                             const std::string& input = "", const std::string& cwd = "");

/// Collects the program's output until it ends. One that has not ended within
/// `limit` is stopped, and the test fails with what it wrote.
ProgramRun finishProgram(RunningProgram& program, std::chrono::milliseconds limit = std::chrono::minutes(2));

/// Runs `program` with `args`, the test's environment plus `env` (a value of
/// "" unsets), `input` on standard input and, when given, working directory
/// `cwd`, to its end; collects both outputs.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                      const std::string& cwd = "");
