#include "service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "config.h"
#include "log.h"
#include "platform.h"
#include "process.h"

const char* const kStartupLabel = "in.orvane.printagent";

Result<std::string> installStartup(const std::string& configPath) {
  if (kBuildPlatform == Platform::MacOS) return installStartupLaunchd(configPath);
  return installStartupSystemd(configPath);
}

Error uninstallStartup() {
  if (kBuildPlatform == Platform::MacOS) return uninstallStartupLaunchd();
  return uninstallStartupSystemd();
}

Error installService() {
  return makeError(std::string("--install-service is Windows-only (on ") + platformName(kBuildPlatform) + " use --install-startup)");
}

Error uninstallService() {
  return makeError(std::string("--uninstall-service is Windows-only (on ") + platformName(kBuildPlatform) +
                   " use --uninstall-startup)");
}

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
  Result<std::string> run;
  for (int i = 0; i < tries; ++i) {
    run = processCombinedOutput(argv);
    if (run.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  }
  run.value = trimSpace(run.value);
  return run;
}


Error makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return nullptr;
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return pathError("mkdir", prefix, errno);
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return pathError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) {
    return pathError("mkdir", dir, ENOTDIR);
  }
  return nullptr;
}

Error writeFileWithMode(const std::string& path, const std::string& data, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return pathError("open", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = pathError("write", path, errno);
      close(fd);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return pathError("close", path, errno);
  return nullptr;
}

Error removeIfExists(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
  return nullptr;
}
