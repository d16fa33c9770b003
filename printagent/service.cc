/*
 * Sends each start-at-login request to the launchd backend on macOS and to the systemd one on any
 * other platform, as fixed by the build; the two service requests return an error without touching
 * the system.
 */
#include "service.h"

#include <unistd.h>

#include <string>

#include "platform.h"

Result<std::string> installStartup(const std::string& configPath) {
  if (kBuildPlatform == Platform::MacOS) return installStartupLaunchd(configPath);
  return installStartupSystemd(configPath);
}

Error uninstallStartup() {
  if (kBuildPlatform == Platform::MacOS) return uninstallStartupLaunchd();
  return uninstallStartupSystemd();
}

StartupState startupState() {
  // Only the file's presence is tested and launchd is not asked, so `unknown` stays empty.
  if (kBuildPlatform == Platform::MacOS) return {::access(launchAgentPath().c_str(), F_OK) == 0, ""};
  return systemdStartupState(systemdIsEnabled());
}

Error installService() {
  return makeError(std::string("--install-service is Windows-only (on ") + platformName(kBuildPlatform) + " use --install-startup)");
}

Error uninstallService() {
  return makeError(std::string("--uninstall-service is Windows-only (on ") + platformName(kBuildPlatform) +
                   " use --uninstall-startup)");
}

std::string startupEntryPath() {
  return kBuildPlatform == Platform::MacOS ? launchAgentPath() : systemdUnitPath();
}
