#pragma once
// The facts that differ between the platforms the shell is built for. One .cc
// per platform (platform_linux.cc, platform_macos.cc); the build picks one.
// Both platforms' folders and menus are built and tested everywhere; these
// pick the ones a run uses.

#include <string>

enum class Platform { MacOS, Linux };

/// The platform this executable is built for.
extern const Platform kBuildPlatform;

/// Short name of this operating system, as the update manifest keys it ("linux", "macos").
extern const char* const kPlatformName;

/// The agent's data folder on this platform (mac_agent_data_folder or
/// xdg_agent_data_folder of agent_paths.h); the agent finds the same one.
std::string agent_data_folder();

/// The launch-at-login entry the agent writes for itself on this platform
/// (launchd plist on macOS, systemd user unit on Linux).
std::string startup_entry_path();
