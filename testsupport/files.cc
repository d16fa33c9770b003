/*
 * Makes and removes scratch folders, and moves whole files between disk and strings.
 */
#include "files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_root.h"

ScratchDir::ScratchDir() {
  std::string pattern = testRoot() + "/dir-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + testRoot());
  // mkdtemp has replaced the X's in place, so pattern now names the real folder.
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data, mode_t mode) {
  std::filesystem::path p(path);
  std::error_code ignored;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ignored);
  // The temporary stream closes with this statement, so the data is out before chmod sets the
  // mode.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  ::chmod(path.c_str(), mode);
}

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  // A closing line feed adds no empty line: "a\nb\n" gives two.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
