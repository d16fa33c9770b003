#pragma once
// The job journal "jobs.journal" beside the configuration: what happened to
// each job, on disk before it takes effect, so that a receipt is printed once
// and its outcome reaches the server even across a crash or a restart.
//
// One JSON record per line, appended (and synced, but for "reported"). The
// first line says whose jobs these are; job numbers mean something only on
// that server for that station:
//   {"server":"https://pos.example.com","station":5}
//   {"at":UNIX,"error":"","job":7,"step":"started","what":"9f0c..."}  bytes about to go out
//   {"at":UNIX,"error":"","job":7,"step":"sent"}      every byte is with the printer
//   {"at":UNIX,"error":"","job":7,"step":"printed"}   outcome (or "failed" with the error)
//   {"at":UNIX,"error":"","job":7,"step":"reported"}  the server accepted the outcome
// "what" fingerprints the job's printer and bytes: the same number offered
// for another printer or with other bytes is another job. A line cut short by
// a crash, or one that does not decode, is skipped. The file is rewritten (to
// a temporary file, then renamed) when it grows, keeping the entries written
// last, whatever their dates say.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"

enum class JobStep { Started, Sent, Printed, Failed, Reported };

/// What the journal knows about one job.
struct JournalEntry {
  int64_t jobID = 0;
  JobStep state = JobStep::Started;  // Started, Sent, Printed or Failed
  bool reported = false;             // the server accepted the outcome
  std::string error;                 // of a failed job
  std::string what;                  // the job's fingerprint (printer and bytes)
  int64_t at = 0;                    // Unix time of the latest step, for people reading the file
  uint64_t order = 0;                // when the latest step was written, in records
};

/// The journal of one station; safe to use from several threads.
struct Journal {
  std::string path;  // empty: kept in memory only
  std::string server;  // whose jobs these are
  int64_t station = 0;
  size_t keep = 500;  // entries kept when the file is rewritten

  std::mutex mu;
  std::map<int64_t, JournalEntry> entries;
  std::set<int64_t> unsynced;  // outcomes written but not yet synced
  uint64_t written = 0;  // records applied so far, the order of the next
  size_t lines = 0;      // records in the file
  uint64_t size = 0;     // bytes of whole records in the file
  OwnedFd fd;  // the file, open for appending; closed after a failed write
};

/// "jobs.journal" in the folder of `configPath`.
std::string journalPath(const std::string& configPath);

/// Reads the journal at `path` (missing is empty) for the station `station`
/// of `server`, and opens it for appending; temporary files of rewrites an
/// earlier run left unfinished are removed. A journal of another server or
/// station is replaced by a fresh one, and the log says how many outcomes the
/// other server will not hear of. Lines that do not decode are skipped and
/// logged. Errors (the journal must not be replaced): the file cannot be
/// read, is not a regular file or is too large. A journal that cannot be
/// written now (a full disk) is no error: it is logged, the entries are kept
/// in memory, and the next step tries the file again.
Error openJournal(Journal& journal, const std::string& path, const std::string& server = "", int64_t station = 0);

/// Records a step of a job; every step but Reported is synced to disk before
/// this returns, unless `syncNow` is false: an outcome so recorded counts as
/// not reported yet only once a later synced step or syncJournal has put it
/// on disk (a printer with a backlog thus needs one sync per job, not two).
/// `what` (Started only) is the job's fingerprint. When the record cannot be
/// written the error is "cannot record the job in PATH: CAUSE"; the step
/// still counts in memory, and the file is opened again by the next step.
Error recordStep(Journal& journal, int64_t jobID, JobStep step, const std::string& error = "", bool syncNow = true,
                 const std::string& what = "");

/// Syncs what was recorded without syncing.
Error syncJournal(Journal& journal);

/// The entry of a job, if the journal has one.
std::optional<JournalEntry> journalEntry(Journal& journal, int64_t jobID);

/// Outcomes on disk that the server has not accepted yet, in the order they
/// were recorded.
std::vector<JournalEntry> unreportedOutcomes(Journal& journal);

/// The entries of the journal at `path` by job, read only (a running agent
/// may be writing it): nothing is rewritten, synced or removed. A missing
/// file is empty.
std::map<int64_t, JournalEntry> readJournal(const std::string& path);
/// Jobs whose bytes all went out but whose outcome was never recorded (the
/// agent stopped before the printer confirmed), in order.
std::vector<JournalEntry> sentWithoutOutcome(Journal& journal);
