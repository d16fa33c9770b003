#include "agent_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform.h"

namespace fs = std::filesystem;

namespace {

constexpr char kAgentName[] = "kassora-print-agent";

}  // namespace

bool file_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

namespace {

// An environment variable's value; "" when it is unset.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "dir/name", or `name` alone when `dir` is empty (one "/" between them).
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The start of a path under HOME: "$HOME/", or "" (relative) without a HOME.
std::string home_prefix() {
  std::string home = env_text("HOME");
  return home.empty() ? "" : home + "/";
}

}  // namespace

std::string mac_agent_data_folder() {
  std::string home = env_text("HOME"), appdata = env_text("APPDATA");
  if (!home.empty()) return join(join(join(home, "Library"), "Application Support"), "Kassora");
  if (!appdata.empty()) return join(appdata, "Kassora");
  return ".kassora";
}

std::string xdg_agent_data_folder() {
  // A relative XDG_DATA_HOME is ignored, as is an empty HOME.
  std::string data_home = env_text("XDG_DATA_HOME");
  if (!data_home.empty() && data_home[0] == '/') return join(data_home, "kassora");
  std::string home = env_text("HOME");
  return join(home.empty() ? ".local/share" : join(home, ".local/share"), "kassora");
}

std::string mac_startup_entry_path() { return home_prefix() + "Library/LaunchAgents/" + kStartupLabel + ".plist"; }

std::string xdg_startup_entry_path() {
  // A relative XDG_CONFIG_HOME is ignored.
  std::string config_home = env_text("XDG_CONFIG_HOME");
  std::string base = !config_home.empty() && config_home[0] == '/' ? config_home : home_prefix() + ".config";
  return base + "/systemd/user/" + kStartupLabel + ".service";
}

std::string status_file_path(const std::string& config_path) {
  size_t slash = config_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : config_path.substr(0, slash);
  return folder + "/status.json";
}

AgentPaths agent_paths_for(Platform platform, const std::string& server, const std::string& resources) {
  fs::path folder = platform == Platform::MacOS ? mac_agent_data_folder() : xdg_agent_data_folder();
  std::string copy = (folder / kAgentName).string();
  std::string agent = copy;
  if (platform == Platform::Linux && !resources.empty()) agent = (fs::path(resources) / kAgentName).string();
  return AgentPaths{agent, (folder / kConfigFileName).string(), server, resources, copy};
}

AgentPaths agent_paths(const std::string& server, const std::string& resources) {
  return agent_paths_for(kBuildPlatform, server, resources);
}

bool xdg_startup_entry_runs(const AgentPaths& paths) {
  std::ifstream own(xdg_startup_entry_path(), std::ios::binary);
  if (own) {
    // The agent writes its program's path quoted on the ExecStart= line.
    std::string text((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
    return text.find("\nExecStart=\"" + paths.agent + "\" ") != std::string::npos;
  }
  fs::path program_folder = fs::path(paths.agent).parent_path();
  return file_exists((program_folder.parent_path() / "systemd/user" / (std::string(kStartupLabel) + ".service")).string());
}

std::string removed_marker_path() { return (fs::path(agent_data_folder()) / "removed").string(); }
