#include <fcntl.h>
#include <mach-o/dyld.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "agent_paths.h"
#include "platform.h"

const Platform kBuildPlatform = Platform::MacOS;
const char* const kPlatformName = "macos";

std::string agent_data_folder() { return mac_agent_data_folder(); }

std::string executable_path() {
  uint32_t size = 0;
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

void lower_thread_priority() { setpriority(PRIO_DARWIN_THREAD, 0, PRIO_DARWIN_BG); }

std::string startup_entry_path() { return mac_startup_entry_path(); }
