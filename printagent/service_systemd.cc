// Start at login through a systemd user service, with the same contract as the
// launchd agent: run at login, restart after a failure (not after a clean
// exit), at most every 30 seconds, output discarded.

#include "service_systemd.h"

#include <cstdio>
#include <cstdlib>

#include "file_io.h"
#include "process.h"
#include "service.h"

namespace {

// One word in double quotes. Specifiers ("%") are expanded everywhere, variables
// ("$") only in the arguments, so `dollars` says whether to double them.
std::string quoteWord(const std::string& arg, bool dollars) {
  std::string out = "\"";
  for (unsigned char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      case '$': out += dollars ? "$$" : "$"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string unitName() { return std::string(kStartupLabel) + ".service"; }

Error systemctl(const std::string& verb, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"systemctl", "--user", verb};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<std::string> run = runWithRetries(argv, 1, 0);
  if (run.ok()) return nullptr;
  return makeError("systemctl --user " + verb + ": " + errorText(run.err) + ": " + run.value);
}

}  // namespace

std::string systemdUnitPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    const char* home = std::getenv("HOME");
    base = (home && *home ? std::string(home) + "/" : std::string()) + ".config";
  }
  return base + "/systemd/user/" + unitName();
}

std::string systemdQuote(const std::string& arg) { return quoteWord(arg, true); }

Result<std::string> systemdExecutable(const std::string& path) {
  // systemd refuses these in the program's own path, escaped or not.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '\'') {
      return {{}, makeError("cannot start " + path +
                            " from a systemd unit: its path holds a quote, backslash or control character")};
    }
  }
  // The program path is used as it stands (no variables), only specifiers apply.
  return {quoteWord(path, false), nullptr};
}

Result<std::string> systemdUnit(const StartupCommand& cmd) {
  Result<std::string> exe = systemdExecutable(cmd.program);
  if (!exe.ok()) return exe;
  std::string unit = "[Unit]\n"
         "Description=Kassora Print Agent\n"
         // Never give up restarting, as launchd does not.
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exe.value + " " + systemdQuote("--run") + " " + systemdQuote("--config") + " " +
         systemdQuote(cmd.config) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=30\n"
         "StandardOutput=null\n"
         "StandardError=null\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
  return {unit, nullptr};
}

std::string packagedUnitPath(const std::string& program) {
  return dirName(dirName(program)) + "/systemd/user/" + unitName();
}

bool packagedUnitRuns(const std::string& unit, const StartupCommand& cmd, const std::string& home) {
  if (home.empty() || cmd.config != home + "/.local/share/kassora/config.json") return false;
  Result<std::string> exe = systemdExecutable(cmd.program);
  if (!exe.ok()) return false;
  const std::string wanted = "ExecStart=" + exe.value + " " + systemdQuote("--run") + " " + systemdQuote("--config") +
                             " \"" + kPackagedUnitConfig + "\"";
  size_t at = 0;
  while (at < unit.size()) {
    size_t end = unit.find('\n', at);
    if (end == std::string::npos) end = unit.size();
    if (unit.compare(at, end - at, wanted) == 0) return true;
    at = end + 1;
  }
  return false;
}

namespace {

// Reloads, enables and (re)starts the unit at `path`.
Result<std::string> enableAndRestart(const std::string& path) {
  if (Error err = systemctl("daemon-reload", {})) return {{}, err};
  if (Error err = systemctl("enable", {unitName()})) return {{}, err};
  // restart, not start: a reinstall must replace a running agent with the new
  // arguments, as the launchd path does with bootout and bootstrap.
  if (Error err = systemctl("restart", {unitName()})) return {{}, err};
  return {path, nullptr};
}

}  // namespace

Result<std::string> installStartupSystemd(const std::string& configPath) {
  Result<StartupCommand> cmd = startupCommand(configPath);
  if (!cmd.ok()) return {{}, cmd.err};
  std::string packaged = packagedUnitPath(cmd.value.program);
  const char* home = std::getenv("HOME");
  Result<std::optional<std::string>> shipped = readRegularFile(packaged, 64 * 1024);
  if (shipped.ok() && shipped.value && packagedUnitRuns(*shipped.value, cmd.value, home ? home : "")) {
    if (Error err = removeIfExists(systemdUnitPath())) return {{}, err};
    return enableAndRestart(packaged);
  }
  Result<std::string> unit = systemdUnit(cmd.value);
  if (!unit.ok()) return unit;
  std::string path = systemdUnitPath();
  if (Error err = makeDirs(dirName(path), 0755)) return {{}, err};
  if (Error err = writeFileWithMode(path, unit.value, 0644)) return {{}, err};
  return enableAndRestart(path);
}

Error uninstallStartupSystemd() {
  // Stopping and disabling fail when nothing was installed; that is fine.
  (void)systemctl("disable", {"--now", unitName()});
  if (Error err = removeIfExists(systemdUnitPath())) return err;
  // The unit file is gone and the unit disabled; a failed reload only leaves
  // systemd's stale view of it until its next reload.
  (void)systemctl("daemon-reload", {});
  return nullptr;
}

Result<std::string> systemdIsEnabled() {
  return runWithRetries({"systemctl", "--user", "is-enabled", unitName()}, 1, 0);
}

StartupState systemdStartupState(const Result<std::string>& isEnabled) {
  std::string answer = isEnabled.value.substr(0, isEnabled.value.find('\n'));
  if (answer == "enabled" || answer == "enabled-runtime") return {true, ""};
  for (const char* off : {"disabled", "static", "indirect", "generated", "transient", "alias", "linked",
                          "linked-runtime", "masked", "masked-runtime", "bad", "not-found"}) {
    if (answer == off) return {false, ""};
  }
  // systemd's answer for a unit file it does not have.
  if (answer.find("No such file or directory") != std::string::npos) return {false, ""};
  std::string why = isEnabled.err ? errorText(isEnabled.err) : "";
  if (!answer.empty()) why += (why.empty() ? "" : ": ") + answer;
  return {false, "cannot ask the service manager (systemctl --user is-enabled: " + why + ")"};
}
