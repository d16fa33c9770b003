#pragma once
// Files and standard output for every part of the agent: whole writes,
// folders made with their parents, and a descriptor that closes itself on
// every path.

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

/// Creates `dir` and its parents with `mode`; an existing folder is fine.
Error makeDirs(const std::string& dir, unsigned mode);

/// `s` without the slashes at its end ("https://pos.example.com/" -> "https://pos.example.com").
std::string withoutTrailingSlashes(std::string s);

/// Plain output of an action (no log prefix), flushed at once so prompts show
/// before the program waits for input.
void writeOut(const std::string& text);
