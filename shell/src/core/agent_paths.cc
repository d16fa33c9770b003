#include "agent_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "agent_process.h"
#include "file_text.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

constexpr char kAgentName[] = "kassora-print-agent";

std::string system_error(int code) { return std::strerror(code); }

// Holds an exclusive lock on a folder while it lives. flock() locks belong to
// an open file description, so threads of one process exclude each other as
// other processes do.
struct FolderLock {
  int fd = -1;
  explicit FolderLock(const std::string& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

}  // namespace

std::string under_home(const std::string& relative) {
  const char* home = std::getenv("HOME");
  if (!home) return relative;
  return (fs::path(home) / relative).string();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string mac_agent_data_folder() { return under_home("Library/Application Support/Kassora"); }

std::string xdg_agent_data_folder() {
  // The agent's own rule: a relative XDG_DATA_HOME is ignored, as is an empty HOME.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') return (fs::path(data_home) / "kassora").string();
  const char* home = std::getenv("HOME");
  if (!home || !*home) return ".local/share/kassora";
  return (fs::path(home) / ".local/share/kassora").string();
}

AgentPaths agent_paths(const std::string& server, const std::string& resources) {
  fs::path folder = agent_data_folder();
  return AgentPaths{(folder / kAgentName).string(), (folder / "config.json").string(), server, resources};
}

std::string removed_marker_path() { return (fs::path(agent_data_folder()) / "removed").string(); }

std::optional<std::string> resource_agent_path(const std::string& resources) {
  if (resources.empty()) return std::nullopt;
  // The recorded folder is the executable's own; inside an application bundle
  // (Tillwise.app/Contents/MacOS) the resources lie in Contents/Resources.
  fs::path dir = fs::path(resources).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
    dir = dir.parent_path() / "Resources";
  }
  std::string path = (dir / kAgentName).string();
  if (!file_exists(path)) return std::nullopt;
  return path;
}

CopyResult install_agent_copy(const AgentPaths& paths) {
  const std::string& dest = paths.agent;
  std::optional<std::string> source = resource_agent_path(paths.resources);
  if (!source) return false;

  Result<std::string> wanted = read_whole_file(*source);
  if (!wanted.ok()) return Error{"Printer agent not found (" + *source + "): " + wanted.error()};
  fs::path dest_path(dest);
  if (!dest_path.has_parent_path()) return Error{"bad agent path"};
  std::string folder = dest_path.parent_path().string();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{folder + ": " + system_error(ec.value())};

  // The start-up check and a command issued right after start would otherwise
  // write the same temporary file at once.
  FolderLock lock(folder);
  Result<std::string> current = read_whole_file(dest);
  if (current.ok() && current.value() == wanted.value()) return false;
  ::chmod(folder.c_str(), 0700);

  stop_agent(dest);

  std::string temp = (dest_path.parent_path() / ".kassora-print-agent.new").string();
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return Error{temp + ": " + system_error(errno)};
  const std::string& bytes = wanted.value();
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int write_err = errno;
  if (std::fclose(f) != 0 && written) {
    written = false;
    write_err = errno;
  }
  if (!written) return Error{temp + ": " + system_error(write_err ? write_err : EIO)};
  ::chmod(temp.c_str(), 0755);
  if (std::rename(temp.c_str(), dest.c_str()) != 0) {
    return Error{dest + ": " + system_error(errno)};
  }
  return true;
}
