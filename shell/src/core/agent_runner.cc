#include "agent_runner.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_slots.h"
#include "child_process.h"
#include "identity.h"
#include "settings.h"
#include "status_item.h"
#include "status_label.h"

namespace fs = std::filesystem;

namespace {

constexpr char kAgentName[] = "kassora-print-agent";

std::string system_error(int code) { return std::strerror(code); }

// HOME joined with a relative path; the relative path alone when HOME is unset.
std::string under_home(const std::string& relative) {
  const char* home = std::getenv("HOME");
  if (!home) return relative;
  return (fs::path(home) / relative).string();
}

bool status_readable(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Reads a whole file; on failure returns false with errno kept in *err.
bool read_whole(const std::string& path, std::string* bytes, int* err) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err = errno;
    return false;
  }
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f);
  int read_err = errno;
  std::fclose(f);
  if (failed) {
    *err = read_err ? read_err : EIO;
    return false;
  }
  *bytes = std::move(data);
  return true;
}

// The agent is megabytes: it is compared and copied a block at a time, so that
// no whole copy of it is left behind in the shell's heap.
constexpr size_t kCopyBlock = 64 * 1024;

// True when `dest` can be read and holds exactly the bytes of `source` (read
// from its start). On a read error of `source`, false with errno in *source_err.
bool holds_same_bytes(FILE* source, const std::string& dest, int* source_err) {
  struct stat a {}, b {};
  if (::stat(dest.c_str(), &b) != 0 || ::fstat(fileno(source), &a) != 0 || a.st_size != b.st_size) return false;
  FILE* other = std::fopen(dest.c_str(), "rb");
  if (!other) return false;
  auto mine = std::make_unique<char[]>(kCopyBlock);
  auto theirs = std::make_unique<char[]>(kCopyBlock);
  bool same = true;
  for (;;) {
    size_t n = std::fread(mine.get(), 1, kCopyBlock, source);
    if (n == 0) {
      if (std::ferror(source)) {
        *source_err = errno ? errno : EIO;
        same = false;
      }
      same = same && std::fgetc(other) == EOF && !std::ferror(other);
      break;
    }
    if (std::fread(theirs.get(), 1, n, other) != n || std::memcmp(mine.get(), theirs.get(), n) != 0) {
      same = false;
      break;
    }
  }
  std::fclose(other);
  return same;
}

// Copies `source` from its start into the new file `dest`; on failure the
// error of whichever side failed, with its path.
std::optional<std::string> copy_bytes(FILE* source, const std::string& source_path, const std::string& dest) {
  std::rewind(source);
  FILE* out = std::fopen(dest.c_str(), "wb");
  if (!out) return dest + ": " + system_error(errno);
  auto block = std::make_unique<char[]>(kCopyBlock);
  std::optional<std::string> error;
  size_t n;
  while (!error && (n = std::fread(block.get(), 1, kCopyBlock, source)) > 0) {
    if (std::fwrite(block.get(), 1, n, out) != n) error = dest + ": " + system_error(errno ? errno : EIO);
  }
  if (!error && std::ferror(source)) {
    error = "Printer agent not found (" + source_path + "): " + system_error(errno ? errno : EIO);
  }
  if (std::fclose(out) != 0 && !error) error = dest + ": " + system_error(errno ? errno : EIO);
  return error;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Creates `folder` with its parents (0777 before the umask); errno on failure.
bool make_folders(const std::string& folder, int* err) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *err = ec.value();
    return false;
  }
  return true;
}

std::mutex copy_mutex;

}  // namespace

std::string mac_agent_data_folder() { return under_home("Library/Application Support/Kassora"); }

std::string xdg_agent_data_folder() {
  // The agent's own rule: a relative XDG_DATA_HOME is ignored, as is an empty HOME.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') return (fs::path(data_home) / "kassora").string();
  const char* home = std::getenv("HOME");
  if (!home || !*home) return ".local/share/kassora";
  return (fs::path(home) / ".local/share/kassora").string();
}

std::string agent_data_folder() {
  return kBuildPlatform == Platform::MacOS ? mac_agent_data_folder() : xdg_agent_data_folder();
}

AgentPaths agent_paths() {
  fs::path folder = agent_data_folder();
  return AgentPaths{(folder / kAgentName).string(), (folder / "config.json").string(), shell_settings().server_url};
}

std::string startup_entry_path() {
#ifdef __APPLE__
  return under_home("Library/LaunchAgents/in.orvane.printagent.plist");
#else
  // The agent writes its systemd user unit where systemd looks for one.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') {
    return (fs::path(config_home) / "systemd/user/in.orvane.printagent.service").string();
  }
  return under_home(".config/systemd/user/in.orvane.printagent.service");
#endif
}

std::string removed_marker_path() { return (fs::path(agent_data_folder()) / "removed").string(); }

std::optional<std::string> resource_agent_path() {
  std::optional<std::string> folder = resource_dir();
  if (!folder || folder->empty()) return std::nullopt;
  // The recorded folder is the executable's own; inside an application bundle
  // (Tillwise.app/Contents/MacOS) the resources lie in Contents/Resources.
  fs::path dir = fs::path(*folder).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
    dir = dir.parent_path() / "Resources";
  }
  std::string path = (dir / kAgentName).string();
  if (!status_readable(path)) return std::nullopt;
  return path;
}

CopyResult install_agent_copy(const std::string& dest) {
  std::optional<std::string> source = resource_agent_path();
  if (!source) return CopyResult{true, false, ""};

  // The start-up check and a command issued right after start would otherwise
  // write the same temporary file at once.
  std::lock_guard<std::mutex> lock(copy_mutex);
  std::unique_ptr<FILE, int (*)(FILE*)> wanted(std::fopen(source->c_str(), "rb"), &std::fclose);
  if (!wanted) return CopyResult{false, false, "Printer agent not found (" + *source + "): " + system_error(errno)};
  int err = 0;
  if (holds_same_bytes(wanted.get(), dest, &err)) return CopyResult{true, false, ""};
  if (err) return CopyResult{false, false, "Printer agent not found (" + *source + "): " + system_error(err)};

  fs::path dest_path(dest);
  if (!dest_path.has_parent_path()) return CopyResult{false, false, "bad agent path"};
  std::string folder = dest_path.parent_path().string();
  if (!make_folders(folder, &err)) return CopyResult{false, false, folder + ": " + system_error(err)};
  ::chmod(folder.c_str(), 0700);

  stop_agent(dest);

  std::string temp = (dest_path.parent_path() / ".kassora-print-agent.new").string();
  if (std::optional<std::string> failed = copy_bytes(wanted.get(), *source, temp)) {
    return CopyResult{false, false, *failed};
  }
  ::chmod(temp.c_str(), 0755);
  if (std::rename(temp.c_str(), dest.c_str()) != 0) {
    return CopyResult{false, false, dest + ": " + system_error(errno)};
  }
  return CopyResult{true, true, ""};
}

std::string agent_error_message(const std::string& output) {
  size_t end = output.size();
  // A final line feed does not make an empty last line; any other blank line is skipped below.
  while (end > 0) {
    size_t start = output.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = trim(output.substr(start, end - start));
    if (!line.empty()) {
      // The agent's log lines begin with "yyyy/mm/dd hh:mm:ss ".
      if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':') {
        line = line.substr(20);
      }
      return line;
    }
    end = start == 0 ? 0 : start - 1;
  }
  return "Unknown error";
}

AgentResult run_agent(const AgentPaths& paths, const std::vector<std::string>& options,
                      const std::optional<std::string>& input) {
  CopyResult copy = install_agent_copy(paths.agent);
  if (!copy.ok) return AgentResult{false, "", copy.error};
  if (!status_readable(paths.agent)) return AgentResult{false, "", "Printer agent not found (" + paths.agent + ")"};

  std::vector<std::string> argv{paths.agent, "--config", paths.config};
  argv.insert(argv.end(), options.begin(), options.end());
  std::optional<std::string> stdin_text;
  if (input) stdin_text = *input + "\n";
  ChildRun run = run_child(argv, stdin_text);
  if (!run.started) return AgentResult{false, "", "Could not start the printer agent: " + run.error};
  if (!run.error.empty()) return AgentResult{false, "", run.error};

  std::string text = utf8_lossy(run.out) + utf8_lossy(run.err);
  if (run.exited && run.exit_code == 0) return AgentResult{true, text, ""};
  return AgentResult{false, "", agent_error_message(text)};
}

std::string process_pattern(const std::string& path) {
  // pgrep/pkill read their argument as an extended regular expression matched
  // anywhere in the command line: escape it, and pin it to the program word so a
  // longer path ("...-agent.new") or an editor holding the path does not match.
  std::string pattern = "^";
  for (char c : utf8_lossy(path)) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "( |$)";
  return pattern;
}

bool is_agent_running(const std::string& path) {
  return child_succeeded(run_child({"pgrep", "-f", process_pattern(path)}, std::nullopt));
}

void stop_agent(const std::string& path) {
  run_child({"pkill", "-f", process_pattern(path)}, std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

AgentResult restart_agent(const AgentPaths& paths) {
  std::remove(removed_marker_path().c_str());
  CopyResult copy = install_agent_copy(paths.agent);
  if (!copy.ok) return AgentResult{false, "", copy.error};
  if (!status_readable(paths.agent)) return AgentResult{false, "", "Printer agent not found (" + paths.agent + ")"};
  stop_agent(paths.agent);
  AgentResult run = run_agent(paths, {"--install-startup"}, std::nullopt);
  if (!run.ok) return run;
  return AgentResult{true, "", ""};
}

bool read_config_text(const std::string& text, std::string* store, std::string* station) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  auto string_member = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (store) *store = string_member("store").value_or("");
  if (station) *station = string_member("station_name").value_or("");

  std::optional<std::string> token = string_member("token");
  if (!token || token->empty()) return false;
  auto id = doc.find("station_id");
  if (id == doc.end()) return false;
  if (id->is_number_integer()) {
    // Unsigned values above the signed range do not count.
    if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    return id->get<int64_t>() != 0;
  }
  // Written as 5.0 or 1e3 it is not a station number: the agent itself cannot
  // load such a file as a configuration.
  return false;
}

std::string suggested_pc_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    if (v && *v && utf8_lossy(v) == v) return v;
  }
  ChildRun run = run_child({"hostname"}, std::nullopt);
  if (!run.started) return "Counter PC";
  return trim(utf8_lossy(run.out));
}

AgentStatus read_agent_status(const AgentPaths& paths) {
  AgentStatus status;
  std::string text;
  int err = 0;
  if (read_whole(paths.config, &text, &err)) status.configured = read_config_text(text, &status.store, &status.station);
  bool copy_present = status_readable(paths.agent);
  status.agent_found = copy_present || resource_agent_path().has_value();
  status.running = copy_present && is_agent_running(paths.agent);
  status.pc_name = suggested_pc_name();
  status.server = paths.server;
  return status;
}

AgentStatus read_agent_status() { return read_agent_status(agent_paths()); }

void refresh_status_label() { set_status_label(status_item_label(read_status_item_facts())); }

void agent_startup_check() {
  AgentPaths paths = agent_paths();
  if (status_readable(removed_marker_path())) return;
  CopyResult copy = install_agent_copy(paths.agent);
  if (!copy.ok) {
    std::cerr << "print agent: " << copy.error << "\n";
    return;
  }
  if (!copy.changed && status_readable(startup_entry_path()) && is_agent_running(paths.agent)) return;
  AgentResult restart = restart_agent(paths);
  if (!restart.ok) std::cerr << "print agent: " << restart.error << "\n";
}
