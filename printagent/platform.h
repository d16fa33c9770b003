#pragma once
// The platform the program is built for. Both platforms' code is always built
// and tested; this is the one switch that picks what a run uses.

enum class Platform { MacOS, Linux };

#if defined(__APPLE__)
inline constexpr Platform kBuildPlatform = Platform::MacOS;
#else
inline constexpr Platform kBuildPlatform = Platform::Linux;
#endif

/// The platform as messages name it: "macOS" or "Linux".
inline const char* platformName(Platform p) { return p == Platform::MacOS ? "macOS" : "Linux"; }
