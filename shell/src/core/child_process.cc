#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform.h"

extern char** environ;

namespace {

std::string system_error(int code) { return std::strerror(code); }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (!open_pipe_cloexec(fds)) return false;
  p.read_end = fds[0];
  p.write_end = fds[1];
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writing to a child that already exited must not kill the shell with SIGPIPE:
// block it on this thread for the write and swallow a pending one afterwards.
void write_all_quietly(int fd, const std::string& data) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  size_t done = 0;
  bool broken = false;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (broken) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

using Clock = std::chrono::steady_clock;

// "180 s", or "300 ms" below a second.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit < std::chrono::seconds(1)) return std::to_string(limit.count()) + " ms";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// Milliseconds left until `deadline` for poll(), at least 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Reads both pipes until both reach their end or the deadline passes (then
// `timed_out`). Returns an empty text or the system error.
std::string drain(int out_fd, int err_fd, std::string& out, std::string& err, Clock::time_point deadline,
                  bool& timed_out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    int r = poll(fds, 2, remaining_ms(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (r == 0) {
      timed_out = true;
      return "";
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return system_error(errno);
      if (n == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
  return "";
}

// Waits for `pid` until the deadline; then kills it and reaps it. Its wait
// status, or -1 with `timed_out` set or errno for a failed wait.
pid_t wait_until(pid_t pid, int* status, Clock::time_point deadline, bool& timed_out) {
  for (;;) {
    pid_t waited = waitpid(pid, status, WNOHANG);
    if (waited != 0 && !(waited < 0 && errno == EINTR)) return waited;
    if (Clock::now() >= deadline) break;
    // The pipes have closed: a child that is still running is ending or has
    // handed them on; look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  timed_out = true;
  kill(pid, SIGKILL);
  pid_t waited;
  do {
    waited = waitpid(pid, status, 0);
  } while (waited < 0 && errno == EINTR);
  return -1;
}

}  // namespace

Result<ChildOutput> run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                              std::chrono::milliseconds limit) {
  if (argv.empty()) return Error{"cannot start a program without a name: " + system_error(EINVAL)};
  const std::string& program = argv[0];
  const Clock::time_point deadline = Clock::now() + limit;
  Pipe in_pipe, out_pipe, err_pipe;
  if ((input && !open_pipe(in_pipe)) || !open_pipe(out_pipe) || !open_pipe(err_pipe)) {
    std::string error = "cannot start " + program + ": " + system_error(errno);
    close_fd(in_pipe.read_end), close_fd(in_pipe.write_end);
    close_fd(out_pipe.read_end), close_fd(out_pipe.write_end);
    return Error{error};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe.read_end, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end, 2);
  // Descriptors the toolkit opened without close-on-exec stay with the shell.
  short close_flags = spawn_closing_other_descriptors(&actions);

  // The calling thread may block signals (the write above blocks SIGPIPE); the
  // child starts with an empty mask and default SIGPIPE handling.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | close_flags));

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in_pipe.read_end);
  close_fd(out_pipe.write_end);
  close_fd(err_pipe.write_end);
  if (rc != 0) {
    close_fd(in_pipe.write_end);
    close_fd(out_pipe.read_end);
    close_fd(err_pipe.read_end);
    return Error{"cannot start " + program + ": " + system_error(rc)};
  }

  ChildOutput run;

  if (input) {
    write_all_quietly(in_pipe.write_end, *input);
    close_fd(in_pipe.write_end);
  }
  bool timed_out = false;
  std::string read_error = drain(out_pipe.read_end, err_pipe.read_end, run.out, run.err, deadline, timed_out);
  // Closing our ends first: a grandchild that holds the pipes no longer matters.
  close_fd(out_pipe.read_end);
  close_fd(err_pipe.read_end);

  int status = 0;
  pid_t waited = wait_until(pid, &status, timed_out ? Clock::now() : deadline, timed_out);
  int wait_errno = errno;
  if (timed_out) {
    return Error{program + " did not end within " + limit_text(limit) + " and was stopped"};
  }
  if (!read_error.empty()) return Error{program + ": " + read_error};
  if (waited < 0) return Error{program + ": " + system_error(wait_errno)};
  if (WIFEXITED(status)) {
    run.exited = true;
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}
