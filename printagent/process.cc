/*
 * Starts a program with an argument list, optionally collects its output, and reports how it
 * ended. runProcess works in a fixed order: find the program, set up the pipe and redirections,
 * spawn, read the pipe to its end, then wait for the child. The wrappers after it only choose what
 * is captured and whether standard input is inherited. The calling thread blocks until the child
 * has ended.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_io.h"

extern char** environ;

namespace {

// stat follows symbolic links, so a link to a program passes, while a directory with execute bits
// does not. One execute bit is enough, whether for owner, group or others.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// How a finished child ended, as the error texts say it.
Error waitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return nullptr;
    return makeError("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = char(name[0] - 'A' + 'a');
    return makeError("signal: " + name);
  }
  return makeError("exit status " + std::to_string(status));
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return {name, nullptr};
    // A path that exists but is no executable file reads as permission denied, and one that cannot
    // be found as no such file.
    return {"", makeError("exec: \"" + name + "\": " + errnoString(access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT))};
  }
  const char* pathEnv = std::getenv("PATH");
  std::string path = pathEnv ? pathEnv : "";
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry means the current directory: "/bin::/usr/bin" tries "./name" second. An
    // unset PATH is one empty entry and ends up here too.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return {candidate, nullptr};
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {"", makeError("exec: \"" + name + "\": executable file not found in $PATH")};
}

Result<std::string> runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) return {"", makeError("exec: no command")};
  Result<std::string> exe = lookPath(argv[0]);
  if (!exe.ok()) return exe;

  OwnedFd readEnd, writeEnd;
  if (opts.capture != Capture::None) {
    int fds[2];
    // Close-on-exec leaves the child only the copies that dup2 makes on 1 and 2. A write end
    // leaked into another child would hold back the end of file that the read loop waits for.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {"", makeError("pipe: " + errnoString(errno))};
    readEnd = OwnedFd(fds[0]);
    writeEnd = OwnedFd(fds[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!opts.inheritStdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (opts.capture == Capture::None) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  }
  if (opts.capture == Capture::Combined) {
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno. The resolved path is what runs,
  // while the child still sees argv[0] as the caller gave it.
  int rc = ::posix_spawn(&pid, exe.value.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.close();  // the child holds its own copy; reading ends when it closes
  if (rc != 0) {
    return {"", makeError("fork/exec " + exe.value + ": " + errnoString(rc))};
  }

  // Reading comes before waitpid because a child that fills the pipe blocks until someone reads,
  // and waiting first would then never end. With Capture::None there is no pipe and this is
  // skipped.
  std::string output;
  if (readEnd.valid()) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
    }
    readEnd.close();
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {output, makeError("wait: " + errnoString(errno))};
  }
  return {output, waitStatusError(status)};
}

Result<std::string> processOutput(const std::vector<std::string>& argv) {
  return runProcess(argv, ProcessOptions{Capture::Stdout, false});
}

Result<std::string> processCombinedOutput(const std::vector<std::string>& argv) {
  return runProcess(argv, ProcessOptions{Capture::Combined, false});
}

Error processRun(const std::vector<std::string>& argv, bool inheritStdin) {
  return runProcess(argv, ProcessOptions{Capture::None, inheritStdin}).err;
}
