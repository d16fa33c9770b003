/*
 * Implements the platform functions with Linux system calls and the XDG folder rules. Descriptors
 * are made close-on-exec in the same call that creates them, so a child started by another thread
 * at that moment cannot inherit one.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "agent_paths.h"
#include "platform.h"

// Constants like this are private to their source file by default; the extern declaration in
// platform.h, included above, is what lets other files link to them.
const Platform kBuildPlatform = Platform::Linux;
const char* const kPlatformName = "linux";

std::string agent_data_folder() { return xdg_agent_data_folder(); }

std::string executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

int accept_connection(int fd) { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

int open_socket(int family, int type, int protocol, bool nonblocking) {
  return socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol);
}

bool open_pipe_cloexec(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

bool fill_random(void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is already filled. On false the buffer may be partly written.
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    filled += static_cast<size_t>(got);
  }
  return true;
}

short spawn_closing_other_descriptors(posix_spawn_file_actions_t* actions) {
  // Descriptors 3 and up are closed in the child by this action, so no spawn flag is needed and 0
  // is returned.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  return 0;
}

void lower_thread_priority() {
  // On Linux a thread's nice value is its own: the id is the thread's.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

std::string startup_entry_path() { return xdg_startup_entry_path(); }
