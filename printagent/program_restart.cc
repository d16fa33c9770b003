#include "program_restart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "config.h"
#include "log.h"

namespace {

int64_t mtimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

Result<ProgramFile> runningProgram() {
  Result<std::string> path = programPath();
  if (!path.ok()) return {{}, path.err};
  // The link names the file this process runs, even once another file has
  // taken its path.
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return {{}, pathError("stat", "/proc/self/exe", errno)};
  return {ProgramFile{path.value, st.st_dev, st.st_ino, mtimeOf(st)}, nullptr};
}

ProgramChange programChange(const ProgramFile& started) {
  struct stat st {};
  if (::stat(started.path.c_str(), &st) != 0) return errno == ENOENT ? ProgramChange::Removed : ProgramChange::Same;
  if (st.st_dev == started.dev && st.st_ino == started.ino && mtimeOf(st) == started.mtimeNs) return ProgramChange::Same;
  // Only a program that can run replaces this one; anything else waits.
  if (!S_ISREG(st.st_mode) || ::access(started.path.c_str(), X_OK) != 0) return ProgramChange::Same;
  return ProgramChange::Replaced;
}

ProgramWatch::ProgramWatch(StopSignal& stop, std::chrono::milliseconds every, std::function<void()> alsoEach) {
  Result<ProgramFile> program = runningProgram();
  if (!program.ok()) {
    logLine("cannot watch the program file for upgrades: " + errorText(program.err));
    return;
  }
  thread_ = std::thread([this, &stop, every, alsoEach, started = program.value] {
    int missing = 0;
    while (!done_.waitFor(every)) {
      if (alsoEach && !stop.given()) alsoEach();
      ProgramChange change = programChange(started);
      // dpkg renames the new file over the old one; a file missing twice in
      // a row was removed, not being replaced.
      missing = change == ProgramChange::Removed ? missing + 1 : 0;
      if (change == ProgramChange::Same || missing == 1) continue;
      logLine(change == ProgramChange::Replaced
                  ? "the program file " + started.path + " was replaced (an upgrade): restarting between jobs"
                  : "the program file " + started.path + " was removed: stopping between jobs");
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_ = change;
      }
      stop.nudge();
      return;
    }
  });
}

ProgramWatch::~ProgramWatch() {
  done_.give();
  if (thread_.joinable()) thread_.join();
}

ProgramChange ProgramWatch::seen() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

Error restartProgram(const std::string& program, const std::vector<std::string>& argv, const OwnedFd& lock) {
  // The descriptor, and with it the lock, outlives the exec.
  int flags = ::fcntl(lock.get(), F_GETFD);
  if (flags < 0 || ::fcntl(lock.get(), F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    return makeError("keep the lock for the restart: " + errnoString(errno));
  }
  ::setenv(kLockFdVariable, std::to_string(lock.get()).c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  int err = errno;
  ::unsetenv(kLockFdVariable);
  ::fcntl(lock.get(), F_SETFD, flags);
  return pathError("restart", program, err);
}

OwnedFd inheritedRunLock(const std::string& lockPath) {
  const char* value = std::getenv(kLockFdVariable);
  if (!value) return OwnedFd();
  char* end = nullptr;
  long fd = std::strtol(value, &end, 10);
  ::unsetenv(kLockFdVariable);
  if (!*value || *end || fd < 3 || fd > 1 << 20) return OwnedFd();
  struct stat held {}, file {};
  if (::fstat(static_cast<int>(fd), &held) != 0 || ::lstat(lockPath.c_str(), &file) != 0 ||
      held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
    return OwnedFd();
  }
  // Locking again through the same open file is a no-op for its holder, and
  // refused while another process holds the lock.
  if (::flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) != 0) return OwnedFd();
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return OwnedFd(static_cast<int>(fd));
}
