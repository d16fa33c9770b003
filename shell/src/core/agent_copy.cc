#include "agent_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "running_agent.h"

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

// The agent is megabytes: it is compared and copied a block at a time, so that
// no whole copy of it is left behind in the shell's heap.
constexpr size_t kCopyBlock = 64 * 1024;

// True when `dest` can be read and holds exactly the bytes of `source` (read
// from its start); the error when `source` (named `source_path`) cannot be read.
Result<bool> holds_same_bytes(FILE* source, const std::string& source_path, const std::string& dest) {
  struct stat a {}, b {};
  if (::stat(dest.c_str(), &b) != 0 || ::fstat(fileno(source), &a) != 0 || a.st_size != b.st_size) return false;
  FILE* other = std::fopen(dest.c_str(), "rb");
  if (!other) return false;
  auto mine = std::make_unique<char[]>(kCopyBlock);
  auto theirs = std::make_unique<char[]>(kCopyBlock);
  bool same = true;
  int source_err = 0;
  for (;;) {
    size_t n = std::fread(mine.get(), 1, kCopyBlock, source);
    if (n == 0) {
      if (std::ferror(source)) source_err = errno ? errno : EIO;
      same = !source_err && std::fgetc(other) == EOF && !std::ferror(other);
      break;
    }
    if (std::fread(theirs.get(), 1, n, other) != n || std::memcmp(mine.get(), theirs.get(), n) != 0) {
      same = false;
      break;
    }
  }
  std::fclose(other);
  if (source_err) return Error{"Printer agent not found (" + source_path + "): " + system_error(source_err)};
  return same;
}

// Copies `source` from its start into the new file `dest`; on failure the
// error of whichever side failed, with its path.
Result<Done> copy_bytes(FILE* source, const std::string& source_path, const std::string& dest) {
  std::rewind(source);
  FILE* out = std::fopen(dest.c_str(), "wb");
  if (!out) return Error{dest + ": " + system_error(errno)};
  auto block = std::make_unique<char[]>(kCopyBlock);
  std::optional<std::string> error;
  size_t n;
  while (!error && (n = std::fread(block.get(), 1, kCopyBlock, source)) > 0) {
    if (std::fwrite(block.get(), 1, n, out) != n) error = dest + ": " + system_error(errno ? errno : EIO);
  }
  if (!error && std::ferror(source)) {
    error = "Printer agent not found (" + source_path + "): " + system_error(errno ? errno : EIO);
  }
  if (std::fclose(out) != 0 && !error) error = dest + ": " + system_error(errno ? errno : EIO);
  if (error) return Error{*error};
  return Done{};
}

}  // namespace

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

  std::unique_ptr<FILE, int (*)(FILE*)> wanted(std::fopen(source->c_str(), "rb"), &std::fclose);
  if (!wanted) return Error{"Printer agent not found (" + *source + "): " + system_error(errno)};
  fs::path dest_path(dest);
  if (!dest_path.has_parent_path()) return Error{"bad agent path"};
  std::string folder = dest_path.parent_path().string();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{folder + ": " + system_error(ec.value())};

  // The start-up check and a command issued right after start would otherwise
  // write the same temporary file at once.
  FolderLock lock(folder);
  Result<bool> same = holds_same_bytes(wanted.get(), *source, dest);
  if (!same.ok()) return Error{same.error()};
  if (same.value()) return false;
  ::chmod(folder.c_str(), 0700);

  stop_agent(dest);

  std::string temp = (dest_path.parent_path() / ".kassora-print-agent.new").string();
  if (Result<Done> copied = copy_bytes(wanted.get(), *source, temp); !copied.ok()) return Error{copied.error()};
  ::chmod(temp.c_str(), 0755);
  if (std::rename(temp.c_str(), dest.c_str()) != 0) {
    return Error{dest + ": " + system_error(errno)};
  }
  return true;
}

CopyResult prepare_agent(const AgentPaths& paths) {
  if (uses_working_copy(paths)) return install_agent_copy(paths);
  if (paths.copy.empty() || !file_exists(paths.copy)) return false;
  stop_agent(paths.copy);
  if (std::remove(paths.copy.c_str()) != 0 && errno != ENOENT) return Error{paths.copy + ": " + system_error(errno)};
  return true;
}
