/*
 * Holds the steps for a start-at-login entry that do not depend on its format: finding the two
 * paths it names, running a command with retries and deleting its file. The paths are resolved at
 * install time, since the entry is used at a later login, when the present working directory no
 * longer counts.
 */
#include "startup_entry.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "config.h"
#include "log.h"
#include "process.h"

const char* const kStartupLabel = "in.orvane.printagent";

Result<std::string> absolutePath(const std::string& path) {
  std::string joined = path;
  if (path.empty() || path[0] != '/') {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return {{}, makeError("getwd: " + errnoString(errno))};
    joined = std::string(buf) + "/" + path;
  }
  // Lexical clean, as the path is written into a file that outlives this
  // working directory.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    // At the root there is nothing to take back, so "/a/../../b" gives "/b".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string clean;
  for (const std::string& part : parts) clean += "/" + part;
  return {clean.empty() ? "/" : clean, nullptr};
}

Result<StartupCommand> startupCommand(const std::string& configPath) {
  Result<std::string> program = programPath();
  if (!program.ok()) return {{}, program.err};
  StartupCommand cmd;
  cmd.program = program.value;
  // If the links cannot be resolved, the path stays as programPath gave it.
  if (char* real = realpath(program.value.c_str(), nullptr)) {
    cmd.program = real;
    free(real);
  }
  Result<std::string> config = absolutePath(configPath);
  if (!config.ok()) return {{}, config.err};
  cmd.config = config.value;
  return {cmd, nullptr};
}

Result<std::string> runWithRetries(const std::vector<std::string>& argv, int tries, int waitMs) {
  // Each try overwrites the one before, so the caller gets the last result. Its output is kept on
  // failure too, for use in error messages.
  Result<std::string> run;
  for (int i = 0; i < tries; ++i) {
    run = processCombinedOutput(argv);
    if (run.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  }
  run.value = trimSpace(run.value);
  return run;
}

Error removeIfExists(const std::string& path) {
  // A file that is already gone counts as removed, so an uninstall can be repeated.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
  return nullptr;
}
