#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

std::string system_error(int code) { return std::strerror(code); }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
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

// Reads both pipes until both reach their end. Returns an empty text or the system error.
std::string drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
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

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  ChildRun run;
  if (argv.empty()) {
    run.error = system_error(EINVAL);
    return run;
  }
  Pipe in_pipe, out_pipe, err_pipe;
  if ((input && !open_pipe(in_pipe)) || !open_pipe(out_pipe) || !open_pipe(err_pipe)) {
    run.error = system_error(errno);
    close_fd(in_pipe.read_end), close_fd(in_pipe.write_end);
    close_fd(out_pipe.read_end), close_fd(out_pipe.write_end);
    return run;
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
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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
    run.error = system_error(rc);
    close_fd(in_pipe.write_end);
    close_fd(out_pipe.read_end);
    close_fd(err_pipe.read_end);
    return run;
  }
  run.started = true;

  if (input) {
    write_all_quietly(in_pipe.write_end, *input);
    close_fd(in_pipe.write_end);
  }
  std::string read_error = drain(out_pipe.read_end, err_pipe.read_end, run.out, run.err);
  close_fd(out_pipe.read_end);
  close_fd(err_pipe.read_end);

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (!read_error.empty()) {
    run.error = read_error;
  } else if (waited < 0) {
    run.error = system_error(errno);
  } else if (WIFEXITED(status)) {
    run.exited = true;
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}
