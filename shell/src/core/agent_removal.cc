#include "agent_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "agent_process.h"
#include "child_process.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// Deletes the files in order; a missing one is skipped. The first other
// failure ends the deletions with "{path}: {system error}".
Result<Done> delete_files(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{path + ": " + std::strerror(errno)};
  }
  return Done{};
}

// Writes the removed marker, so the next start leaves the PC alone.
Result<Done> write_removed_marker() {
  std::error_code ignored;
  fs::create_directories(agent_data_folder(), ignored);
  FILE* marker = std::fopen(removed_marker_path().c_str(), "wb");
  bool written = marker && std::fputs("1", marker) >= 0;
  int write_errno = errno;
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
  stop_agent(paths.agent);

  fs::path folder = fs::path(paths.config).parent_path();
  std::vector<std::string> files{paths.agent, paths.config, (folder / "agent.log").string()};
  for (std::string& leftover : interrupted_saves(folder)) files.push_back(std::move(leftover));
  Result<Done> deleted = delete_files(files);
  if (!deleted.ok()) return deleted;
  return write_removed_marker();
}

std::string removal_notice(const Result<Done>& removal) {
  // English, then the same in Hindi, as on the printer setup page.
  if (!removal.ok()) return "Could not remove the print agent: " + removal.error() + " / Print agent hataya nahi ja saka.";
  return "Print agent removed. It will not start at login. Printer > Printer setup installs it again."
         " / Print agent hata diya gaya. Ye login par start nahi hoga. Printer > Printer setup se dobara install hota hai.";
}
