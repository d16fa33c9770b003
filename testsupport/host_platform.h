#pragma once
// The platform the tests run on, read from the kernel rather than from the
// build, as the programs' messages name it ("Linux", "macOS").

#include <sys/utsname.h>

#include <string>

inline std::string platformName() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) == "Darwin" ? "macOS" : u.sysname;
}
