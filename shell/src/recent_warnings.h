#pragma once
// The shell's recent warnings, for the support report: everything written to
// standard error (the shell's own lines, GLib's, GTK's and WebKit's) still goes
// there, and the newest lines are also kept in memory.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct RecentWarnings {
  std::mutex mutex;
  std::deque<std::string> lines;  // oldest first
  size_t keep = 300;
};

/// Tees standard error through a pipe into `warnings`, from a reader thread
/// that lives as long as the process. Once per process; on failure standard
/// error stays as it was.
void capture_standard_error(std::shared_ptr<RecentWarnings> warnings);

/// A copy of the kept lines; empty without capture.
std::vector<std::string> recent_warning_lines(const std::shared_ptr<RecentWarnings>& warnings);
