/*
 * Finds a former app bundle that the running program is not part of, and writes the script line
 * that hands this flag, the version and the platform to the page.
 */
#include "desktop_info.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform.h"
#include "script_literal.h"

bool compute_old_app(const std::string& home, const std::string& exe_path,
                     const std::function<bool(const std::string&)>& exists) {
  const std::string candidates[] = {"/Applications/Kassora.app", home + "/Applications/Kassora.app"};
  for (const std::string& candidate : candidates) {
    // With the slash added, a program under "/Applications/Kassora.app2/" does not count as inside
    // "/Applications/Kassora.app".
    if (!exists(candidate)) continue;
    // A shell running from inside the bundle is not a leftover of it.
    if (!exe_path.empty() && exe_path.rfind(candidate + "/", 0) == 0) continue;
    return true;
  }
  return false;
}

bool detect_old_app() {
  const char* home = std::getenv("HOME");
  return compute_old_app(home ? home : "", executable_path(), [](const std::string& path) {
    // The error_code overload does not throw; a path that cannot be checked counts as absent.
    std::error_code exists_ec;
    return std::filesystem::exists(path, exists_ec);
  });
}

std::string desktop_info_line(const std::string& version, const std::string& platform, bool old_app) {
  return "window.__KASSORA_DESKTOP={version:" + script_string_literal(version) +
         ",platform:" + script_string_literal(platform) + ",oldApp:" + (old_app ? "true" : "false") + "};\n";
}
