/*
 * Finds agents of the same user that poll the same folder without having its lock file open, and
 * asks them to stop. strayAgents walks /proc and narrows the processes down by owner, command
 * line, folder and open files; stopStrayAgents signals what is left. A process can end at any
 * moment during the walk, so a failed read gives "" or false and the process usually drops out at
 * a later check.
 */
#include "stray_agents.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "file_io.h"
#include "log.h"

namespace {

constexpr char kAgentName[] = "kassora-print-agent";

// The folder `path` names, with links resolved; "" when it does not exist.
std::string realFolder(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return "";
  return buf;
}

std::string procText(pid_t pid, const char* what) {
  Result<std::optional<std::string>> text =
      readRegularFile("/proc/" + std::to_string(pid) + "/" + what, 64 * 1024);
  return text.ok() && text.value ? *text.value : "";
}

std::string procLink(pid_t pid, const char* what) {
  char buf[PATH_MAX];
  // readlink adds no NUL, so the text is built from the returned length.
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/" + what).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Whether process `pid` has the file `path` open: an agent of a build with the
// folder lock opens it before it waits for the lock.
bool hasOpen(pid_t pid, const std::string& path) {
  // The links under fd hold resolved paths, so `path` must be resolved too or it would never
  // match.
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool open = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char buf[PATH_MAX];
    ssize_t n = ::readlink((fds + "/" + entry->d_name).c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == path) {
      open = true;
      break;
    }
  }
  ::closedir(dir);
  return open;
}

}  // namespace

AgentCommand agentCommand(const std::string& cmdline) {
  std::vector<std::string> args;
  size_t at = 0;
  // Each NUL ends an argument, so the closing one adds no empty argument. An empty argument in the
  // middle is kept, so that an option still meets its own value.
  while (at < cmdline.size()) {
    size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  AgentCommand cmd;
  if (args.empty()) return cmd;
  const std::string& program = args[0];
  size_t slash = program.rfind('/');
  cmd.isAgent = program.substr(slash == std::string::npos ? 0 : slash + 1) == kAgentName;
  for (size_t i = 1; i < args.size(); ++i) {
    // The option parser takes one or two dashes, and "=value".
    std::string a = args[i].rfind("--", 0) == 0 ? args[i].substr(1) : args[i];
    if (a == "-run" || a == "-run=true") cmd.polls = true;
    // Stepping over the value keeps a folder or file named like an option from being read as one.
    // When the option is repeated, the last one counts.
    if (a == "-config" && i + 1 < args.size()) cmd.config = args[++i];
    else if (a.rfind("-config=", 0) == 0) cmd.config = a.substr(8);
  }
  return cmd;
}

std::vector<pid_t> strayAgents(const std::string& configPath) {
  std::vector<pid_t> found;
  const std::string mine = realFolder(dirName(configPath));
  if (mine.empty()) return found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Names that are not plain numbers, such as "self", leave something at `end` and are skipped.
    if (*end || pid <= 0 || pid == self) continue;
    struct stat st {};
    if (::stat(("/proc/" + std::string(entry->d_name)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    AgentCommand cmd = agentCommand(procText(static_cast<pid_t>(pid), "cmdline"));
    if (!cmd.isAgent || !cmd.polls) continue;
    std::string folder;
    if (cmd.config.empty()) {
      // Linux adds " (deleted)" to the link of a replaced program. That touches the last part of
      // the path alone, so the folder still comes out right.
      folder = dirName(procLink(static_cast<pid_t>(pid), "exe"));
    } else {
      std::string config = cmd.config[0] == '/' ? cmd.config : procLink(static_cast<pid_t>(pid), "cwd") + "/" + cmd.config;
      folder = dirName(config);
    }
    // Both sides are resolved, so a folder reached through a link still matches. A folder that is
    // gone gives "", which `mine` cannot be at this point.
    if (realFolder(folder) != mine) continue;
    // One waiting for the lock, or stopping with it, goes by itself.
    if (hasOpen(static_cast<pid_t>(pid), mine + "/agent.lock")) continue;
    found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

void stopStrayAgents(const std::string& configPath) {
  for (pid_t pid : strayAgents(configPath)) {
    // Read before the signal, because the link goes away with the process.
    std::string program = procLink(pid, "exe");
    // Sends the signal and does not wait for the exit. A process that ended in the meantime makes
    // kill fail and is not logged.
    if (::kill(pid, SIGTERM) == 0) {
      logLine("stopped another agent polling the configuration in " + dirName(configPath) +
              " without its lock (process " + std::to_string(pid) + ", " + program + ")");
    }
  }
}
