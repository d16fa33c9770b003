#pragma once
// Whole-file helpers shared by the shell's tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

/// The file's bytes, or an empty text when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Writes `bytes` to `p` (folders created), then sets its mode.
inline void write_file(const std::filesystem::path& p, const std::string& bytes,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(p, mode);
}
