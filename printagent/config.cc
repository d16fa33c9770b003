#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"
#include "platform.h"

namespace {

// Returns the whole file, or an error and no partial content. A read interrupted by a signal is
// repeated.
Result<std::string> readFile(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {"", pathError("open", path, errno)};
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {"", pathError("read", path, errno)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return {data, nullptr};
}

}  // namespace

// Station 0 means no station, so a file that loads cleanly can still be incomplete.
bool configComplete(const Config& cfg, const Error& loadErr) {
  return !loadErr && !cfg.token.empty() && cfg.stationID != 0;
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
    err = expectObject(doc.value, "the configuration");
    if (!err) {
      JsonObjectReader r{doc.value, "Config", nullptr};
      r.text("server", cfg.server);
      r.text("token", cfg.token);
      r.integer("station_id", cfg.stationID);
      r.text("station_name", cfg.stationName);
      r.text("store", cfg.store);
      r.integer("poll_seconds", cfg.pollSeconds);
      r.integer("hold_minutes", cfg.holdMinutes);
      r.text("search_subnets", cfg.searchSubnets);
      err = r.err;
    }
  }
  if (cfg.pollSeconds < 1) cfg.pollSeconds = 2;
  // Far larger values overflow the loop's pause into a negative one, which
  // polls the server without any pause at all.
  if (cfg.pollSeconds > kMaxPollSeconds) cfg.pollSeconds = kMaxPollSeconds;
  // 0 is a setting of its own: do not hold, fail at once.
  if (cfg.holdMinutes < 0) cfg.holdMinutes = kDefaultHoldMinutes;
  if (cfg.holdMinutes > kMaxHoldMinutes) cfg.holdMinutes = kMaxHoldMinutes;
  return {cfg, err};
}

std::string configJSON(const Config& cfg) {
  nlohmann::ordered_json j;
  j["server"] = cfg.server;
  j["token"] = cfg.token;
  j["station_id"] = cfg.stationID;
  j["station_name"] = cfg.stationName;
  j["store"] = cfg.store;
  j["poll_seconds"] = cfg.pollSeconds;
  if (cfg.holdMinutes != kDefaultHoldMinutes) j["hold_minutes"] = cfg.holdMinutes;
  if (!cfg.searchSubnets.empty()) j["search_subnets"] = cfg.searchSubnets;
  return writeJSONIndent(j, "  ");
}

Error checkConfigWritable(const std::string& path) { return checkFileReplaceable(path); }

Error saveConfig(const std::string& path, const Config& cfg) {
  // Replaced whole: the shell may read the file at any moment, and a crash
  // mid-write must not lose the pairing.
  Error err = writeFileAtomically(path, configJSON(cfg), 0600);
  // What earlier saves killed mid-way left may hold a token: none is kept.
  removeInterruptedWrites(path);
  // The clean-up also runs after a failed write and does not change the result.
  return err;
}

Result<std::string> programPath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {"", makeError("cannot find executable path")};
  std::string path(buf, static_cast<size_t>(n));
  // Linux appends this once the running program's file is removed or replaced: "/opt/agent
  // (deleted)", 20 characters, becomes "/opt/agent".
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  if (path[0] != '/') {
    // The agent never changes its working directory: it is the one it started in.
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {"", makeError("getwd: " + errnoString(errno))};
    if (path.rfind("./", 0) == 0) path = path.substr(2);
    path = std::string(cwd) + "/" + path;
  }
  return {path, nullptr};
}

// HOME comes first, then APPDATA; with neither, the folder is relative to the working directory.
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

bool isProgramInstallFolder(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  for (const char* root : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/snap"}) {
    std::string r = root;
    // The added slash keeps "/optional" from matching "/opt".
    if (d == r || d.rfind(r + "/", 0) == 0) return true;
  }
  auto endsWith = [&](const std::string& tail) {
    return d.size() >= tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Matches under any prefix, such as "/home/me/lib/kassora".
  return endsWith("/lib/kassora");
}

std::string defaultConfigPath() {
  Result<std::string> exe = programPath();
  if (exe.ok() && exe.value.find(".app/Contents/") == std::string::npos && !isProgramInstallFolder(dirName(exe.value))) {
    // Asked, not tried: a command that only reads leaves no trace.
    std::string dir = dirName(exe.value);
    if (::access(dir.c_str(), W_OK) == 0) return joinPath(dir, "config.json");
  }
  return joinPath(userDataFolder(), "config.json");
}
