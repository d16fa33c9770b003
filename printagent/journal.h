#pragma once
// The job journal "jobs.journal" beside the configuration: what happened to
// each job, on disk before it takes effect, so that a receipt is printed once
// and its outcome reaches the server even across a crash or a restart.
//
// One JSON record per line, appended (and synced, but for "reported"):
//   {"at":UNIX,"error":"","job":7,"step":"started"}   bytes about to go out
//   {"at":UNIX,"error":"","job":7,"step":"printed"}   outcome (or "failed" with the error)
//   {"at":UNIX,"error":"","job":7,"step":"reported"}  the server accepted the outcome
// A line cut short by a crash is ignored. The file is rewritten (to a
// temporary file, then renamed) when it grows, keeping the newest entries.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"

enum class JobStep { Started, Printed, Failed, Reported };

/// What the journal knows about one job.
struct JournalEntry {
  int64_t JobID = 0;
  JobStep state = JobStep::Started;  // Started, Printed or Failed
  bool reported = false;             // the server accepted the outcome
  std::string error;                 // of a failed job
  int64_t at = 0;                    // Unix time of the latest step
};

/// The journal of one station; safe to use from several threads.
struct Journal {
  std::string path;  // empty: kept in memory only
  size_t keep = 500;                   // entries kept when the file is rewritten
  int64_t keepSeconds = 7 * 24 * 3600;  // older entries are dropped then

  std::mutex mu;
  std::map<int64_t, JournalEntry> entries;
  std::set<int64_t> unsynced;  // outcomes written but not yet synced
  size_t lines = 0;  // records in the file
  OwnedFd fd;  // the file, open for appending
};

/// "jobs.journal" in the folder of `configPath`.
std::string journalPath(const std::string& configPath);

/// Reads the journal at `path` (missing is empty), drops old entries, and
/// opens it for appending; temporary files of rewrites an earlier run left
/// unfinished are removed. Errors are the file system's.
Error openJournal(Journal& journal, const std::string& path);

/// Records a step of a job; every step but Reported is synced to disk before
/// this returns, unless `syncNow` is false: an outcome so recorded counts as
/// not reported yet only once a later synced step or syncJournal has put it
/// on disk (a printer with a backlog thus needs one sync per job, not two).
Error recordStep(Journal& journal, int64_t jobID, JobStep step, const std::string& error = "", bool syncNow = true);

/// Syncs what was recorded without syncing.
Error syncJournal(Journal& journal);

/// The entry of a job, if the journal has one.
std::optional<JournalEntry> journalEntry(Journal& journal, int64_t jobID);

/// Outcomes on disk that the server has not accepted yet, oldest first.
std::vector<JournalEntry> unreportedOutcomes(Journal& journal);

/// The entries of the journal at `path` by job, read only (a running agent
/// may be writing it): nothing is rewritten, synced or removed. A missing
/// file is empty.
std::map<int64_t, JournalEntry> readJournal(const std::string& path);
