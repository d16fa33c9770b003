/*
 * Starts programs for tests, talks to them through pipes or files, and collects how they ended.
 * The constructor spawns the child as leader of its own process group; from then on pid_ is the
 * only state, positive while a child is owned and -1 otherwise. Waiting and stopping both finish
 * in reap, which kills what is left of the group before it takes the status. The helpers further
 * down build on this: startProgram hands its pipes to finishProgram, which drains them before it
 * waits, since a child blocked on a full pipe cannot finish.
 */
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "files.h"
#include "test_root.h"
#include "wait.h"

extern char** environ;

using Clock = std::chrono::steady_clock;

namespace {

// `env` with the test's sanitizer settings added where it has none of its
// own: a child built with a sanitizer halts on a report and logs it where the
// test run collects reports, whatever environment its test gives it.
std::vector<std::string> withSanitizerSettings(std::vector<std::string> env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    const std::string prefix = std::string(name) + "=";
    // The prefix includes the equals sign, so an entry counts as the caller's own only when its
    // whole name matches.
    bool own = std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (value && !own) env.push_back(prefix + value);
  }
  return env;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, ChildSetup setup) {
  testRoot();  // the guard runs before the first child does
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!setup.terminal.empty()) {
    // Opened by the session leader, the terminal becomes its controlling one.
    posix_spawn_file_actions_addopen(&actions, 0, setup.terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  }
  // File actions run in the order they were added, so a descriptor given here replaces the
  // terminal on that stream. The duplicate does not carry close-on-exec, which is how a Pipe end
  // reaches the child.
  if (setup.in >= 0) posix_spawn_file_actions_adddup2(&actions, setup.in, 0);
  if (setup.out >= 0) posix_spawn_file_actions_adddup2(&actions, setup.out, 1);
  if (setup.err >= 0) posix_spawn_file_actions_adddup2(&actions, setup.err, 2);
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Default signal handling in the child, whatever the test blocked or ignored.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A new session is a new process group too, led by the child.
  short group = setup.terminal.empty() ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means the child's own process id becomes the group id, so a kill of -pid_ reaches the
  // whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> childEnv = withSanitizerSettings(env);
  for (const auto& e : childEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The test is on env, not childEnv: with an empty env, childEnv may still hold sanitizer
  // settings, and passing it would drop the rest of the test's environment.
  if (argv.empty() || ::posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(),
                                     env.empty() ? environ : envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pid_ > 0) guardGroup(pid_);
}

// The source gives up its id, so its destructor finds nothing to stop and leaves the moved child
// alone.
Child::Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended first; once its id is overwritten nothing could reap it.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

bool Child::ended() {
  // WNOWAIT leaves the child a zombie: until it is reaped its process id, and
  // so its group's id, cannot go to another process.
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 when the child has not ended; si_pid then stays 0, so the
  // id tells the two cases apart.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

// Needs a positive pid_, which the callers check: with -1 the kill below would aim at process 1
// instead of a group.
int Child::reap() {
  // Whatever the child left in its group goes with it, while the group's id
  // is still its own (after the reaping it may name another program's group).
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  releaseGroup(pid_);
  pid_ = -1;
  return status;
}

bool Child::stillRunning() {
  if (pid_ <= 0) return false;
  if (!ended()) return true;
  // The wait status is dropped here, so a later waitExit gives -1 even if the child exited with 0.
  reap();
  return false;
}

int Child::waitExit(std::chrono::milliseconds limit) {
  std::optional<int> status = waitStatus(limit);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::optional<int> Child::waitStatus(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  if (!waitUntil([&] { return ended(); }, limit)) {
    // Stopping has its own grace period, so the call can last longer than limit.
    stop();
    return std::nullopt;
  }
  return reap();
}

void Child::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // The result does not matter: reap sends SIGKILL to the group either way.
  waitUntil([&] { return ended(); }, grace);
  reap();
}

Pipe::Pipe() {
  int fds[2];
  // Close-on-exec keeps unrelated children from holding a write end open, which would delay end of
  // file for the reader. If pipe2 fails both ends stay -1.
  if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
}

Pipe::~Pipe() {
  if (read >= 0) ::close(read);
  closeWrite();
}

void Pipe::closeWrite() {
  if (write >= 0) ::close(write);
  write = -1;
}

// Reads one byte at a time so that nothing past the line feed is consumed and the next call starts
// on the next line. The deadline covers the whole line, not each byte.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env, ChildSetup setup,
             std::chrono::milliseconds limit) {
  Child child(argv, env, setup);
  return child.waitExit(limit);
}

// With A=0, B=2 and C=3 in the environment, the changes "A=1" and "B=" give C=3, A=1: changed
// names are left out first, then those with a value are appended.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  auto changed = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    for (const auto& c : changes)
      if (c.substr(0, c.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!changed(*e)) env.push_back(*e);
  for (const auto& c : changes)
    if (c.find('=') + 1 < c.size()) env.push_back(c);
  return env;
}

std::unique_ptr<RunningProgram> startProgram(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& changes, const std::string& input,
                                             const std::string& cwd) {
  auto p = std::make_unique<RunningProgram>();
  p->child = Child(argv, environmentWith(changes), {.in = p->in.read, .out = p->out.write, .err = p->err.write, .cwd = cwd});
  ::close(p->in.read);
  p->in.read = -1;
  // The child has its own copies by now. While the test kept these write ends open, finishProgram
  // would not see end of file.
  p->out.closeWrite();
  p->err.closeWrite();
  ::signal(SIGPIPE, SIG_IGN);
  // Small inputs fit the pipe buffer, so writing first cannot block.
  [[maybe_unused]] ssize_t written = ::write(p->in.write, input.data(), input.size());
  p->in.closeWrite();
  return p;
}

LoggedProgram startLogged(const std::vector<std::string>& argv, const std::string& outFile,
                          const std::string& inFile, std::chrono::milliseconds limit) {
  LoggedProgram p;
  int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = inFile.empty() ? -1 : ::open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
  // When a file cannot be opened no child is started, and the caller gets a LoggedProgram that is
  // not running.
  if (out >= 0 && (inFile.empty() || in >= 0)) p.child = Child(argv, {}, {.in = in, .out = out});
  if (out >= 0) ::close(out);
  if (in >= 0) ::close(in);
  if (!p.child.running()) return p;
  std::string text;
  waitUntil([&] {
    text = readFile(outFile);
    return text.find('\n') != std::string::npos || !p.child.stillRunning();
  }, limit);
  // Text without a line feed is not reported. After a timeout the child may still be running, and
  // the caller owns it.
  if (size_t end = text.find('\n'); end != std::string::npos) p.firstLine = text.substr(0, end);
  return p;
}

ProgramRun finishProgram(RunningProgram& program, std::chrono::milliseconds limit) {
  ProgramRun run;
  pollfd fds[2] = {{program.out.read, POLLIN, 0}, {program.err.read, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  auto deadline = Clock::now() + limit;
  for (int open = 2; open > 0;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Both pipes are polled together, so a child that fills one while the other is quiet cannot
    // block for good. A spent deadline counts as a poll timeout.
    int ready = left > 0 ? ::poll(fds, 2, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "the program did not end within " << limit.count() << " ms; it wrote:\n" << run.out << run.err;
      program.child.stop();
      return run;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream drops out of the set; the Pipe
        // still owns the real descriptor and closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A program can close its outputs before it ends, so this wait gets the full limit again.
  run.status = program.child.waitExit(limit);
  return run;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& input,
                      const std::string& cwd) {
  std::vector<std::string> argv{program}, changes;
  argv.insert(argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : env) changes.push_back(k + "=" + v);
  // The temporary RunningProgram lives until finishProgram has returned, so the reference stays
  // valid throughout.
  return finishProgram(*startProgram(argv, changes, input, cwd));
}
