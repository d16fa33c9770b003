#include <cstdlib>
#include <filesystem>

#include "agent_paths.h"
#include "platform.h"

const Platform kBuildPlatform = Platform::Linux;
const char* const kPlatformName = "linux";

std::string agent_data_folder() { return xdg_agent_data_folder(); }

std::string startup_entry_path() {
  // The agent writes its systemd user unit where systemd looks for one.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') {
    return (std::filesystem::path(config_home) / "systemd/user/in.orvane.printagent.service").string();
  }
  return under_home(".config/systemd/user/in.orvane.printagent.service");
}
