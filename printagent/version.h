#pragma once
// The agent's version, as --version prints it and the loop logs it at start:
// the build's (the release and, from git, the commit count), which grows with
// every build, so two packages never carry different programs under one version.

#include "kassora_build_version.h"

inline constexpr const char* kAgentVersion = KASSORA_BUILD_VERSION;
