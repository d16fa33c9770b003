#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "json_read.h"
#include "json_write.h"
#include "platform.h"

namespace {

// The working directory when the process started; programPath resolves a
// relative program path against it.
struct StartDir {
  std::string path;
  int err = 0;
  StartDir() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) {
      path = buf;
    } else {
      err = errno;
    }
  }
};
const StartDir startDir;

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", pathError("open", path, errno)};
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return {"", pathError("read", path, e)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {data, nullptr};
}

Error writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return nullptr;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

void mkdirAll(const std::string& path, mode_t mode) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), mode);
  }
}

}  // namespace

bool configComplete(const Config& cfg, const Error& loadErr) {
  return !loadErr && !cfg.Token.empty() && cfg.StationID != 0;
}

Result<Config> loadConfig(const std::string& path) {
  Result<std::string> data = readFile(path);
  if (!data.ok()) return {Config{}, data.err};
  return parseConfig(data.value);
}

Result<Config> parseConfig(const std::string& text) {
  Config cfg;
  Error err;
  Result<nlohmann::json> doc = parseJSON(text);
  if (!doc.ok()) {
    err = doc.err;
  } else if (!doc.value.is_null()) {
    err = expectObject(doc.value, "main.Config");
    if (!err) {
      JsonObjectReader r{doc.value, "Config", nullptr};
      r.text("server", cfg.Server);
      r.text("token", cfg.Token);
      r.integer("station_id", cfg.StationID);
      r.text("station_name", cfg.StationName);
      r.text("store", cfg.Store);
      r.integer("poll_seconds", cfg.PollSeconds);
      err = r.err;
    }
  }
  if (cfg.PollSeconds < 1) cfg.PollSeconds = 2;
  // Far larger values overflow the loop's pause into a negative one, which
  // polls the server without any pause at all.
  if (cfg.PollSeconds > kMaxPollSeconds) cfg.PollSeconds = kMaxPollSeconds;
  return {cfg, err};
}

std::string configJSON(const Config& cfg) {
  nlohmann::ordered_json j;
  j["server"] = cfg.Server;
  j["token"] = cfg.Token;
  j["station_id"] = cfg.StationID;
  j["station_name"] = cfg.StationName;
  j["store"] = cfg.Store;
  j["poll_seconds"] = cfg.PollSeconds;
  return writeJSONIndent(j, "  ");
}

namespace {

constexpr const char* kTemporaryPrefix = ".config.json.tmp-";

// Creates the temporary file that a save fills and renames over `path`.
// Returns its descriptor (mode 0600) and name, or -1 with an error that names
// the path that failed.
int createTemporary(const std::string& path, std::string& tmp, Error& err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    err = pathError("open", path, EISDIR);
    return -1;
  }
  std::string dir = dirName(path);
  tmp = joinPath(dir, std::string(kTemporaryPrefix) + "XXXXXX");
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    err = pathError("create temporary file in", dir, errno);
    return -1;
  }
  ::fchmod(fd, 0600);
  return fd;
}

// Temporary files that a save killed mid-way left behind; each may hold a
// token, so none of them is kept.
void removeLeftovers(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(kTemporaryPrefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

Error checkConfigWritable(const std::string& path) {
  std::string tmp;
  Error err;
  int fd = createTemporary(path, tmp, err);
  if (fd < 0) return err;
  ::close(fd);
  ::unlink(tmp.c_str());
  return nullptr;
}

Error saveConfig(const std::string& path, const Config& cfg) {
  std::string data = configJSON(cfg);
  // A temporary file in the same folder, renamed over the old one: the shell
  // may read the file at any moment, and a crash mid-write must not lose the
  // pairing.
  std::string tmp;
  Error err;
  int fd = createTemporary(path, tmp, err);
  if (fd < 0) return err;
  err = writeAll(fd, data, path);
  if (!err && ::fsync(fd) != 0) err = pathError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = pathError("close", path, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = pathError("rename", path, errno);
  if (err) ::unlink(tmp.c_str());
  removeLeftovers(dirName(path));
  return err;
}

Result<std::string> programPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {"", makeError("cannot find executable path")};
  std::string path(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  if (path[0] != '/') {
    if (startDir.err) return {"", makeError("getwd: " + errnoString(startDir.err))};
    if (path.rfind("./", 0) == 0) path = path.substr(2);
    path = startDir.path + "/" + path;
  }
  return {path, nullptr};
}

std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string macDataFolder() {
  const char* home = std::getenv("HOME");
  const char* appdata = std::getenv("APPDATA");
  std::string homeDir = home ? home : "";
  if (!homeDir.empty()) return joinPath(joinPath(joinPath(homeDir, "Library"), "Application Support"), "Kassora");
  if (appdata && *appdata) return joinPath(appdata, "Kassora");
  return ".kassora";
}

std::string xdgDataFolder() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return joinPath(xdg, "kassora");
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? joinPath(home, ".local/share") : ".local/share";
  return joinPath(base, "kassora");
}

// The shell finds the same folder by the same rule.
std::string userDataFolder() { return kBuildPlatform == Platform::MacOS ? macDataFolder() : xdgDataFolder(); }

std::string defaultConfigPath() {
  Result<std::string> exe = programPath();
  if (exe.ok() && exe.value.find(".app/Contents/") == std::string::npos) {
    std::string dir = dirName(exe.value);
    std::string probe = joinPath(dir, ".write_test");
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return joinPath(dir, "config.json");
    }
  }
  std::string dir = userDataFolder();
  mkdirAll(dir, 0700);
  return joinPath(dir, "config.json");
}
