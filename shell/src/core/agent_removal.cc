#include "agent_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "agent_copy.h"
#include "agent_process.h"
#include "agent_status.h"
#include "file_text.h"
#include "printer_command_rules.h"
#include "utf8.h"
#include "child_process.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// Deletes the files in order; a missing one is skipped. The first other
// failure ends the deletions with "{path}: {system error}".
Result<Done> delete_files(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    // Skipping ENOENT lets a removal that failed halfway be repeated: files already gone do not
    // count as failures.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{path + ": " + std::strerror(errno)};
  }
  return Done{};
}

// Writes the removed marker, so the next start leaves the PC alone.
Result<Done> write_removed_marker() {
  std::error_code ignored;
  // A folder that cannot be created is not reported here; the fopen below then fails and supplies
  // the error.
  fs::create_directories(agent_data_folder(), ignored);
  FILE* marker = std::fopen(removed_marker_path().c_str(), "wb");
  bool written = marker && std::fputs("1", marker) >= 0;
  int write_errno = errno;
  // The byte may still sit in the stdio buffer, so a full disk can show only at fclose; an earlier
  // error keeps its own errno.
  if (marker && std::fclose(marker) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) return Error{std::strerror(write_errno ? write_errno : EIO)};
  return Done{};
}

// Temporary files of configuration saves that were killed mid-way; each may
// hold the token, so the removal takes them too.
std::vector<std::string> interrupted_saves(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // With an error code passed in, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(".config.json.tmp-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace

Result<Done> remove_agent_files(const AgentPaths& paths) {
  struct stat st;
  if (::stat(paths.agent.c_str(), &st) == 0) {
    // The agent unloads its own start-at-login entry. The copy is not refreshed
    // first: what is being removed should not be installed again.
    (void)run_child({paths.agent, "--config", paths.config, "--uninstall-startup"}, std::nullopt);
  }
  std::remove(startup_entry_path().c_str());
  stop_agent(paths.agent, agent_config_of(paths));
  // A copy an older build left goes too; the installed agent stays the package's.
  if (!uses_working_copy(paths) && !paths.copy.empty()) stop_agent(paths.copy);

  fs::path folder = fs::path(paths.config).parent_path();
  std::vector<std::string> files{paths.config, (folder / "agent.log").string()};
  if (!paths.copy.empty()) files.insert(files.begin(), paths.copy);
  for (std::string& leftover : interrupted_saves(folder)) files.push_back(std::move(leftover));
  Result<Done> deleted = delete_files(files);
  if (!deleted.ok()) return deleted;
  return write_removed_marker();
}

Result<int> stop_station_auto_print(const AgentPaths& paths) {
  Result<std::string> config = read_whole_file(paths.config);
  // An unreadable configuration counts as not paired, giving 0 rather than an error.
  if (!config.ok() || !read_config_text(config.value()).paired) return 0;
  std::string agent = paths.agent;
  if (!file_exists(agent)) agent = resource_agent_path(paths.resources).value_or("");
  if (agent.empty()) return Error{"the printer agent is missing"};
  Result<ChildOutput> run = run_child({agent, "--config", paths.config, "--stop-auto", "all"}, std::nullopt);
  if (!run.ok()) return Error{run.error()};
  std::string text = utf8_lossy(run.value().out) + utf8_lossy(run.value().err);
  if (!run.value().exited || run.value().exit_code != 0) return Error{trim_space(text)};
  int stopped = 0;
  // Counts the marks in stdout and stderr together; stepping 3 past each hit, "OK: a, OK: b" gives
  // 2.
  for (size_t at = text.find("OK:"); at != std::string::npos; at = text.find("OK:", at + 3)) ++stopped;
  return stopped;
}

std::string auto_print_notice(const Result<int>& stopped) {
  if (!stopped.ok())
    return "Auto-print could not be switched off on the server; ask the store admin to switch it off for this"
           " station's printers. / Server par auto-print band nahi ho saka; store admin se is station ke printer"
           " ka auto-print band karwaayein.";
  if (stopped.value() == 0) return "";
  std::string n = std::to_string(stopped.value());
  return "Auto-print switched off on the server for " + n + (stopped.value() == 1 ? " printer." : " printers.") +
         " / Server par " + n + " printer ka auto-print band kar diya.";
}

std::string removal_question() {
  return "Remove the print agent from this PC?\n\nThis switches off auto-print on the server for this station's"
         " printers (new invoices will not print here), stops the agent, and deletes its pairing and files."
         " Printer > Printer setup sets it up again.\n\nIs PC se print agent hata dein? Server par is station ke"
         " printer ka auto-print band hoga (naye bill yahan print nahi honge), agent band hoga aur uski files"
         " hat jaayengi.";
}

std::string removal_notice(const Result<Done>& removal) {
  // English, then the same in Hindi, as on the printer setup page.
  if (!removal.ok()) return "Could not remove the print agent: " + removal.error() + " / Print agent hataya nahi ja saka.";
  return "Print agent removed. It will not start at login. Printer > Printer setup installs it again."
         " / Print agent hata diya gaya. Ye login par start nahi hoga. Printer > Printer setup se dobara install hota hai.";
}
