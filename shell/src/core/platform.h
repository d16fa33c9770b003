#pragma once
// The facts that differ between the platforms the shell is built for. One .cc
// per platform (platform_linux.cc, platform_macos.cc); the build picks one.
// Both platforms' folders and menus are built and tested everywhere; these
// pick the ones a run uses.

#include <spawn.h>

#include <cstddef>
#include <string>

enum class Platform { MacOS, Linux };

/// The platform this executable is built for.
extern const Platform kBuildPlatform;

/// Short name of this operating system, as the update manifest keys it ("linux", "macos").
extern const char* const kPlatformName;

/// The agent's data folder on this platform (mac_agent_data_folder or
/// xdg_agent_data_folder of agent_paths.h); the agent finds the same one.
std::string agent_data_folder();

/// The running executable's path ("" when the system does not tell).
std::string executable_path();

/// Accepts a connection on the listening socket `fd` with close-on-exec set
/// (-1 when none could be accepted, errno set).
int accept_connection(int fd);

/// A socket (socket(2)'s arguments) with close-on-exec set, non-blocking
/// when asked; -1 with errno set when none could be made.
int open_socket(int family, int type, int protocol, bool nonblocking);

/// A pipe whose two ends are closed on exec; false with errno set when none could be made.
bool open_pipe_cloexec(int fds[2]);

/// Fills `size` bytes from the system's random source; false when it has none.
bool fill_random(void* data, size_t size);

/// Makes a child started with `actions` inherit no descriptor above standard
/// error; returns the spawn flags this needs, for posix_spawnattr_setflags.
short spawn_closing_other_descriptors(posix_spawn_file_actions_t* actions);

/// Lowers the calling thread's scheduling priority, so background work gives
/// way to the user interface. Failure changes nothing.
void lower_thread_priority();

/// The launch-at-login entry the agent writes for itself on this platform
/// (mac_startup_entry_path or xdg_startup_entry_path of agent_paths.h).
std::string startup_entry_path();
