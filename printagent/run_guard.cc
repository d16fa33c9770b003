/*
 * Keeps a second agent out of the same configuration folder and turns stop signals into an orderly
 * stop. Exclusion rests on a flock, which the kernel drops once the descriptor is closed, so the
 * lock file stays behind and its presence alone means nothing. For a stop, the signal handler
 * writes one byte to a pipe, and a detached thread wakes on it, logs and gives the StopSignal.
 */
#include "run_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "log.h"

namespace {

// The write end of the stop pipe, for the signal handler, which can reach
// nothing else. Set once before the handlers are installed.
int stopPipeWrite = -1;

void onStopSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  int saved = errno;
  char c = 's';
  (void)!::write(stopPipeWrite, &c, 1);
  errno = saved;
}

}  // namespace

std::string runLockPath(const std::string& configPath) { return dirName(configPath) + "/agent.lock"; }

Result<OwnedFd> takeRunLock(const std::string& configPath, std::chrono::milliseconds wait) {
  std::string path = runLockPath(configPath);
  // Close-on-exec matters here: a child that inherited the descriptor would share the lock and
  // could hold it after the agent has gone.
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return {OwnedFd(), pathError("open", path, errno)};
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return {std::move(fd), nullptr};
    if (errno != EWOULDBLOCK && errno != EINTR) return {OwnedFd(), pathError("lock", path, errno)};
    // Checked after an attempt, so a wait of zero still tries the lock once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!told) {
      logLine("another agent is running with the configuration in " + dirName(configPath) +
              ": waiting for it to stop");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {OwnedFd(), makeError("another agent is running with the configuration in " + dirName(configPath) +
                               " (it did not stop within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                               " s): stop it first")};
}

bool runLockHeld(const std::string& configPath) {
  OwnedFd fd(::open(runLockPath(configPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;  // no agent has run here yet
  // A shared lock conflicts only with the running agent's exclusive one.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

Error stopOnSignals(StopSignal& stop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return makeError("pipe: " + errnoString(errno));
  // The reading end blocks; the handler's end must not.
  int flags = ::fcntl(fds[0], F_GETFL);
  ::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
  stopPipeWrite = fds[1];
  // The thread outlives this call and holds stop by reference, so stop must outlive the thread. It
  // ends after the first byte; later signals only add bytes that nobody reads, which is why the
  // handler's end must not block.
  std::thread([&stop, in = fds[0]] {
    char c;
    for (;;) {
      ssize_t n = ::read(in, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    logLine("stop requested: finishing the job printing");
    stop.give();
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(sig, &sa, nullptr) != 0) return makeError("sigaction: " + errnoString(errno));
  }
  return nullptr;
}
