// Start at login through a per-user launchd agent.

#include "service_launchd.h"

#include <unistd.h>

#include <cstdlib>

#include "file_io.h"
#include "process.h"

std::string launchAgentPath() {
  const char* home = std::getenv("HOME");
  std::string prefix = home && *home ? std::string(home) + "/" : "";
  return prefix + "Library/LaunchAgents/" + kStartupLabel + ".plist";
}

std::string launchDomain() { return "gui/" + std::to_string(getuid()); }

std::string xmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string launchAgentPlist(const StartupCommand& cmd) {
  // RunAtLoad + KeepAlive{SuccessfulExit=false}: start at login, restart after
  // a failure but not after a clean exit, at most every 30 seconds.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n"
             "<dict>\n"
             "\t<key>Label</key>\n"
             "\t<string>") +
         kStartupLabel +
         "</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" +
         xmlEscape(cmd.program) +
         "</string>\n"
         "\t\t<string>--run</string>\n"
         "\t\t<string>--config</string>\n"
         "\t\t<string>" +
         xmlEscape(cmd.config) +
         "</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "\t<key>KeepAlive</key>\n"
         "\t<dict>\n"
         "\t\t<key>SuccessfulExit</key>\n"
         "\t\t<false/>\n"
         "\t</dict>\n"
         "\t<key>ThrottleInterval</key>\n"
         "\t<integer>30</integer>\n"
         "\t<key>ProcessType</key>\n"
         "\t<string>Background</string>\n"
         "\t<key>StandardOutPath</key>\n"
         "\t<string>/dev/null</string>\n"
         "\t<key>StandardErrorPath</key>\n"
         "\t<string>/dev/null</string>\n"
         "</dict>\n"
         "</plist>\n";
}

Result<std::string> installStartupLaunchd(const std::string& configPath) {
  Result<StartupCommand> cmd = startupCommand(configPath);
  if (!cmd.ok()) return {{}, cmd.err};
  std::string plist = launchAgentPlist(cmd.value);
  std::string path = launchAgentPath();
  if (Error err = makeDirs(dirName(path), 0755)) return {{}, err};
  if (Error err = writeFileWithMode(path, plist, 0644)) return {{}, err};

  // Unload an earlier entry first so the new arguments take effect; nothing
  // loaded is the normal case on a first install, so its failure says nothing.
  (void)processCombinedOutput({"launchctl", "bootout", launchDomain() + "/" + kStartupLabel});
  // launchd can refuse a bootstrap for a moment right after a bootout.
  Result<std::string> run = runWithRetries({"launchctl", "bootstrap", launchDomain(), path}, 10, 300);
  if (!run.ok()) return {{}, makeError("launchctl bootstrap: " + errorText(run.err) + ": " + run.value)};
  return {path, nullptr};
}

Error uninstallStartupLaunchd() {
  // Fails when nothing is loaded; removing the file is what must succeed.
  (void)processCombinedOutput({"launchctl", "bootout", launchDomain() + "/" + kStartupLabel});
  return removeIfExists(launchAgentPath());
}
