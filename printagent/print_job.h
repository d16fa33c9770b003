#pragma once
// One job on its printer, as a printer's lane does it: decode and print it,
// record each step in the journal (journal.h) and the outcome in the status
// file (status_file.h), and hold it while the printer needs a person.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "api.h"
#include "journal.h"
#include "print_lanes.h"
#include "printer.h"
#include "status_file.h"

/// Where the lanes record their jobs; shared by the lanes' threads and the loop.
struct JobRecords {
  Journal journal;
  StatusBoard board;
  /// Called whenever an outcome waits for its report.
  std::function<void()> outcomeReady = [] {};
  /// How long a printer that needs a person may hold a job.
  std::chrono::milliseconds holdLimit{0};
  /// Jobs whose start went to disk with the job before them, by number, with
  /// their fingerprint (lanes' threads).
  std::mutex aheadMu;
  std::map<int64_t, std::string> startedAhead;
  /// Why each printer holds its jobs, by printerKey (lanes' threads).
  std::mutex holdMu;
  std::map<std::string, std::string> holdCause;
};

/// Decodes and prints one job on its own printer and logs the outcome.
/// `allSent` is called once all its bytes are with the printer. With
/// `mayHold`, an outcome the printer holds the job for (holdsJob) is not
/// logged: the caller decides.
PrintOutcome printJob(const Job& job, PrinterMemory& memory, const AllSent& allSent = {}, bool mayHold = false);

/// True when the printer reported, before any byte of the job went out (or
/// while the job waits in its CUPS queue), a fault a person can fix at the
/// till (out of paper, cover open, offline, not connected): the job waits for
/// it instead of failing.
bool holdsJob(const PrintOutcome& out);

/// A lane's work: journal the start, print, journal that every byte went out
/// and then the outcome, update the status file, and call outcomeReady. The
/// start and "sent" are synced at once; with a `next` job waiting, its start
/// goes to disk in this job's "sent" sync, and this job's outcome, when a
/// restart would treat it alike without it, in the next job's. A job whose start cannot be recorded is not printed: a crash
/// could print it twice. A printer that needs a person holds the job (nothing
/// of it went out) until the hold limit; `heldFor` is how long it has held it.
LaneStep printAndRecord(JobRecords& records, const Job& job, PrinterMemory& memory, const Job* next,
                        std::chrono::steady_clock::duration heldFor);

/// "job ID (SOURCE REF)", as the log names a job.
std::string jobWhat(const Job& job);

/// What a job prints where, to tell a job from another under the same number.
std::string jobFingerprint(const Job& job);

/// A job's entry for the status file, before its outcome.
PrinterReport reportOf(const Job& job);

/// An error as the server's report and the status file carry it: its first
/// 250 bytes.
std::string reportedError(const Error& err);

/// Logs the journal's error, if there is one.
void logJournalError(const Error& err);
