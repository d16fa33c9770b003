#pragma once
// The build's version (the release and, from git, the commit count), as
// `Kassora --version`, the About window and the support report say it. The
// pages and the update check keep the release version (identity.h).

#include "kassora_build_version.h"

inline constexpr const char* kBuildVersion = KASSORA_BUILD_VERSION;
