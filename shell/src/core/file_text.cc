#include "file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

Result<std::string> read_whole_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error{std::strerror(errno)};
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f);
  int read_err = errno;
  std::fclose(f);
  if (failed) return Error{std::strerror(read_err ? read_err : EIO)};
  return data;
}

std::string read_file_or_empty(const std::string& path) {
  Result<std::string> bytes = read_whole_file(path);
  return bytes.ok() ? std::move(bytes).value() : std::string();
}
