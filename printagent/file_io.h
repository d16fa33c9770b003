#pragma once
// Files and standard output for every part of the agent: whole writes,
// files replaced atomically, folders made with their parents, path parts, and
// a descriptor that closes itself on every path.

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

/// An open file descriptor, closed when its owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  /// Closes now; close's errno (a write the kernel could not finish), or 0.
  int close();

 private:
  int fd_ = -1;
};

/// Writes all of `data` to `fd`, through short writes and interruptions;
/// errors name `path` ("write /a/b: no space left on device").
Error writeAll(int fd, std::string_view data, const std::string& path);

/// Writes `data` to `path`, replacing earlier content; a new file gets `mode`.
Error writeFileWithMode(const std::string& path, const std::string& data, unsigned mode);

/// Whether writeFileAtomically waits for the bytes to reach the disk.
enum class SyncToDisk { Yes, No };

/// Replaces `path` whole with `data`: the bytes go to a new temporary file in
/// the same folder (".NAME.tmp-XXXXXX" for a file NAME), which gets exactly
/// `mode`, is synced to disk, and is renamed over `path`; the folder is synced
/// after the rename. A reader sees the old file or the new one, never part of
/// one, and a crash loses neither. SyncToDisk::No skips both syncs, for a file
/// that a crash may leave out of date. The temporary file is removed on
/// failure. Errors: "open PATH: is a directory", "create temporary file in
/// DIR: ...", then "chmod", "write", "sync" or "close PATH: ...",
/// "rename PATH: ...", "sync DIR: ...".
Error writeFileAtomically(const std::string& path, std::string_view data, unsigned mode,
                          SyncToDisk sync = SyncToDisk::Yes);

/// Whether writeFileAtomically could write `path` now, with the error it would
/// meet first; nothing is left behind.
Error checkFileReplaceable(const std::string& path);

/// Removes the temporary files that interrupted writeFileAtomically calls for
/// `path` left in its folder. Only for a moment when no other process is
/// replacing the same file.
void removeInterruptedWrites(const std::string& path);

/// The whole of the regular file `path`, or nothing when there is none. Anything
/// else is an error naming the file: one that cannot be opened or read, one
/// that is not a regular file ("read PATH: not a regular file", a FIFO or a
/// device behind a link among them: opening one never blocks), or one over
/// `maxBytes` ("read PATH: larger than N bytes").
Result<std::optional<std::string>> readRegularFile(const std::string& path, size_t maxBytes);

/// The last `bytes` bytes of the regular file at `path` (all of it when
/// shorter); nullopt when it does not exist. Errors as readRegularFile's.
Result<std::optional<std::string>> readRegularFileTail(const std::string& path, size_t bytes);

/// The folder part of a path ("." when it has none, "/" for a file at the root).
std::string dirName(const std::string& path);

/// `dir` and `name` joined by one slash.
std::string joinPath(const std::string& dir, const std::string& name);

/// Creates `dir` and its parents with `mode`; an existing folder is fine.
Error makeDirs(const std::string& dir, unsigned mode);

/// `s` without the slashes at its end ("https://pos.example.com/" -> "https://pos.example.com").
std::string withoutTrailingSlashes(std::string s);

/// Plain output of an action (no log prefix), flushed at once so prompts show
/// before the program waits for input.
void writeOut(const std::string& text);
