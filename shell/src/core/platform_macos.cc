/*
 * Implements the platform functions with the calls macOS offers. Sockets and pipes are created
 * first and marked close-on-exec by fcntl afterwards, since the creating calls used here take no
 * such flag.
 */
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "agent_paths.h"
#include "platform.h"

const Platform kBuildPlatform = Platform::MacOS;
const char* const kPlatformName = "macos";

std::string agent_data_folder() { return mac_agent_data_folder(); }

std::string executable_path() {
  uint32_t size = 0;
  // With no room given, this call only stores the needed size; the second call then copies the
  // path.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
  return path.data();
}

int accept_connection(int fd) {
  int client = accept(fd, nullptr, nullptr);
  if (client >= 0) fcntl(client, F_SETFD, FD_CLOEXEC);
  return client;
}

int open_socket(int family, int type, int protocol, bool nonblocking) {
  int fd = socket(family, type, protocol);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The current flags are read and kept, because F_SETFL replaces the whole set.
  if (nonblocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

bool open_pipe_cloexec(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

bool fill_random(void* data, size_t size) {
  arc4random_buf(data, size);
  return true;
}

// With this flag the child gets only the descriptors its file actions set up. That covers 0, 1 and
// 2 as well, so a caller must add an action for each standard stream the child needs.
short spawn_closing_other_descriptors(posix_spawn_file_actions_t*) { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

void lower_thread_priority() { setpriority(PRIO_DARWIN_THREAD, 0, PRIO_DARWIN_BG); }

std::string startup_entry_path() { return mac_startup_entry_path(); }
