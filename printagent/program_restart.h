#pragma once
// A polling agent whose program file is replaced (a package upgrade) runs the
// new program: it notices the replacement, takes no more jobs, stops once its
// printers' lanes are empty (the journal synced, outcomes kept to be sent
// again as after any stop), and then executes the new
// file in its own process, keeping the folder's lock throughout, so no other
// agent takes the journal meanwhile. A program file that is removed (the
// package removed) stops the agent for good.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "loop.h"

/// How often the program file is looked at.
constexpr std::chrono::seconds kProgramCheckEvery{10};

/// The program file as the process started it.
struct ProgramFile {
  std::string path;  // where it was started from
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
};

/// The running program: its path and the identity of the file it runs
/// (which the path may no longer name).
Result<ProgramFile> runningProgram();

enum class ProgramChange { Same, Replaced, Removed };

/// What has become of `started`'s path: the same file, another file there
/// (a regular file this user may run), or none.
ProgramChange programChange(const ProgramFile& started);

/// Looks at the program file every `every` on a thread of its own while it
/// lives. When it was replaced, or removed (seen missing twice in a row),
/// it logs why, says so in seen() and nudges `stop`, so that the loop,
/// asking seen() (LoopHooks::drainAndStop), ends between jobs.
struct ProgramWatch {
  /// `alsoEach` runs at each look while `stop` is not given (stray agents).
  ProgramWatch(StopSignal& stop, std::chrono::milliseconds every = kProgramCheckEvery,
               std::function<void()> alsoEach = nullptr);
  ~ProgramWatch();
  ProgramWatch(const ProgramWatch&) = delete;
  ProgramWatch& operator=(const ProgramWatch&) = delete;

  /// What the watch saw (Same until it gave the stop).
  ProgramChange seen();

 private:
  StopSignal done_;
  std::mutex mu_;
  ProgramChange seen_ = ProgramChange::Same;
  std::thread thread_;
};

/// The environment variable that hands the held lock's descriptor to the
/// restarted program.
inline constexpr const char* kLockFdVariable = "KASSORA_LOCK_FD";

/// Executes `program` with `argv` in this process, handing over `lock` (its
/// descriptor stays open across the exec, named by kLockFdVariable). Returns
/// only when the exec failed, with the error.
Error restartProgram(const std::string& program, const std::vector<std::string>& argv, const OwnedFd& lock);

/// The lock a restarted program was handed: the descriptor named by
/// kLockFdVariable when it is open on the lock file at `lockPath` and holds
/// its lock; none otherwise. The variable is removed either way.
OwnedFd inheritedRunLock(const std::string& lockPath);
