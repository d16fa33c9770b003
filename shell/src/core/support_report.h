#pragma once
// The support report: what a support person needs to see about this PC's
// printing, gathered into one tar.gz in the Downloads folder. Secrets never go
// in: config.json is not copied, and the token, passwords and the bridge key
// are removed from every text that might carry them. Blocking; callers stay
// off the UI thread.

#include <string>
#include <vector>

#include "agent_paths.h"
#include "result.h"

/// One file of the archive.
struct SupportFile {
  std::string name;
  std::string text;
};

/// What the toolkit side knows and the report needs.
struct SupportFacts {
  std::string versions;                    // shell, WebKitGTK (added to the agent's and the OS's)
  std::vector<std::string> recent_warnings;  // the shell's own, oldest first
  std::vector<std::string> secrets;        // texts to remove wherever they appear (the bridge key)
};

/// The report's base name in Downloads.
inline constexpr const char* kSupportReportName = "kassora-support-report.tar.gz";

/// Lines of agent.log kept: the last ones.
inline constexpr size_t kSupportLogLines = 3000;

/// The secrets of a configuration file's text: the values of members named
/// token, password or pass (any letter case, at any depth).
std::vector<std::string> config_secrets(const std::string& config_text);

/// `text` with every occurrence of each secret (of 4 characters or more) and
/// every "Bearer VALUE" replaced by "[removed]".
std::string remove_secrets(std::string text, const std::vector<std::string>& secrets);

/// The last `count` lines of `text`.
std::string last_lines(const std::string& text, size_t count);

/// The files: versions.txt, status.txt (--status), status-json.txt
/// (--status --json), status.json, agent-log.txt, journal.txt (counts by
/// step), printers.txt (--list-printers --json), cups.txt (lpstat -t) and
/// shell-warnings.txt, each with the secrets removed.
std::vector<SupportFile> gather_support_files(const AgentPaths& paths, const SupportFacts& facts);

/// Writes `files` as one tar.gz into `folder` under kSupportReportName, or the
/// first free "(n)" name, by the downloads' naming rule. Returns the path.
Result<std::string> write_support_report(const std::vector<SupportFile>& files, const std::string& folder);
