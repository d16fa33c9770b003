#pragma once
// Files for tests: private folders under the test's scratch root, and whole-file reads and writes.

#include <sys/stat.h>

#include <string>
#include <vector>

/// A private folder under the test's scratch root, removed with its contents.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

/// The file's bytes, or an empty text when it cannot be read.
std::string readFile(const std::string& path);

/// Writes `data` to `path` (its folders made), then sets `mode`.
void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644);

/// The lines of a file, without their line feeds.
std::vector<std::string> fileLines(const std::string& path);
