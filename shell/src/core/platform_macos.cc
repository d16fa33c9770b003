#include "agent_paths.h"
#include "platform.h"

const Platform kBuildPlatform = Platform::MacOS;
const char* const kPlatformName = "macos";

std::string agent_data_folder() { return mac_agent_data_folder(); }

std::string startup_entry_path() { return under_home("Library/LaunchAgents/in.orvane.printagent.plist"); }
