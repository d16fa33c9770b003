#include "test_root.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

struct Guard {
  std::string root;
  int pipe = -1;  // write end; closes with the test process, which wakes the guard
};

Guard startGuard() {
  Guard g;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kassora-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make the test's scratch root under " + pattern);
  g.root = pattern;
  // Others may pass through (not list): cupsd runs its backends as "lp".
  ::chmod(g.root.c_str(), 0711);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the guard's pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Not the test's output: ctest reads that until every writer has closed it.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {KASSORA_TEST_GUARD_BIN, g.root.c_str(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, KASSORA_TEST_GUARD_BIN, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + KASSORA_TEST_GUARD_BIN);
  // The guard forks itself away from the test's tree; what we started exits.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string("cannot start ") + KASSORA_TEST_GUARD_BIN);
  g.pipe = fds[1];
  ::setenv("TMPDIR", g.root.c_str(), 1);
  return g;
}

// One guard per test process, by design: it is what ends with the process.
const Guard& guard() {
  static const Guard g = startGuard();
  return g;
}

void tell(char sign, pid_t pgid) {
  std::string line = sign + std::to_string(pgid) + "\n";
  // Shorter than PIPE_BUF: written whole, even from several threads.
  [[maybe_unused]] ssize_t n = ::write(guard().pipe, line.data(), line.size());
}

}  // namespace

const std::string& testRoot() { return guard().root; }

void guardGroup(pid_t pgid) { tell('+', pgid); }

void releaseGroup(pid_t pgid) { tell('-', pgid); }
