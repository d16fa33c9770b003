#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "agent_paths.h"
#include "platform.h"

const Platform kBuildPlatform = Platform::Linux;
const char* const kPlatformName = "linux";

std::string agent_data_folder() { return xdg_agent_data_folder(); }

std::string executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

int accept_connection(int fd) { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

void lower_thread_priority() {
  // On Linux a thread's nice value is its own: the id is the thread's.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

std::string startup_entry_path() { return xdg_startup_entry_path(); }
