#pragma once
// The agent's status file "status.json" beside the configuration, for the
// shell: per printer the agent has printed to, its latest job and what the
// printer last reported. Written whole (temporary file, then rename), so a
// reader never sees half of it. A restarted agent carries on from the file,
// so each printer's last job outlives the run that printed it.
//
//   {"printers":[{"address":"192.168.1.50:9100","confirmed":true,"error":"",
//     "job_id":7,"name":"Counter","outcome":"printed","printer_id":3,
//     "printer_status":"ready","time":"2026-12-15T11:30:00Z","type":"lan"}],
//    "updated":"2026-12-15T11:30:00Z"}
//
// outcome is "printed" or "failed" (error then holds the reason); confirmed
// says the printer itself reported the job printed (GS r, or CUPS completed);
// unconfirmed says why a printed job is not confirmed ("" when it is);
// source, ref_id and label say which receipt it was. Beside "printers" the
// file lists "held" (per printer key, the receipts waiting for the printer to
// be ready: job_id, source, ref_id, label, since, cause) and "recent" (the
// last 20 jobs, newest first, as the printers' entries).
// printer_status is one of "ready", "paper near end", "out of paper",
// "cover open", "offline", "error", "no status channel", or "" when the
// printer was not asked (CUPS queues, a job that never reached it).

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.h"
#include "error.h"
#include "printer_key.h"
#include "printer_status.h"
#include "server_standing.h"

struct PrinterReport {
  Printer printer;
  int64_t jobID = 0;
  std::string source;            // "invoice", "test", ... as the server sent it
  std::optional<int64_t> refID;  // the invoice's number at the server, if any
  std::string label;             // what the cashier knows the receipt by ("INV-000004")
  bool printed = false;
  std::string error;
  PrinterState state = PrinterState::Unknown;
  bool confirmed = false;  // the printer said it had printed the job
  std::string unconfirmed;  // why a printed job is not confirmed; empty otherwise
  std::string time;  // RFC 3339, UTC
};

/// A receipt held on its printer until the printer is ready again.
struct HeldJob {
  int64_t jobID = 0;
  std::string source;
  std::optional<int64_t> refID;
  std::string label;
  std::string since;  // RFC 3339, UTC: when it was first held
  std::string cause;  // "out of paper", "cover open", "offline"
};

/// The most recent jobs the file keeps, newest first.
constexpr size_t kRecentJobs = 20;

/// The status of every printer the agent has printed to; safe to use from
/// several threads.
struct StatusBoard {
  std::string path;  // empty: not written
  std::mutex mu;
  std::map<std::string, PrinterReport> printers;         // by printerKey
  std::map<std::string, std::vector<HeldJob>> held;      // by printerKey, in print order
  std::deque<PrinterReport> recent;                      // newest first, at most kRecentJobs
  ServerStanding server;                                 // how the agent stands with its server
};

/// "status.json" in the folder of `configPath`.
std::string statusPath(const std::string& configPath);

/// Points the board at the status file `path` and takes over the entries the
/// file holds from earlier runs, unchanged (same job, same time), so the shell
/// does not take an old failure for a new one. A missing file is no error; one
/// that does not read leaves the board empty, and the error names it.
/// Temporary files of writes an earlier run left unfinished are removed.
Error openStatusBoard(StatusBoard& board, const std::string& path);

/// One printer's entry as the file holds it.
nlohmann::json statusEntryJSON(const PrinterReport& report);

/// Records a job's outcome on its printer (and among the recent jobs) and
/// rewrites the file.
Error reportStatus(StatusBoard& board, PrinterReport report);

/// Records how the agent stands with its server ("server" in the file) and
/// rewrites the file, at once: the shell tells the cashier.
Error reportServerStanding(StatusBoard& board, const ServerStanding& standing);

/// The "server" member of the status file at `path`, read only; a missing
/// file or member is Unknown.
ServerStanding readServerStanding(const std::string& path);

/// Replaces the list of `printer`'s held jobs (empty: none held) and rewrites
/// the file. A job already held keeps its `since`; the printer's entry (its
/// last job) takes the cause as its printer_status.
Error reportHeld(StatusBoard& board, const Printer& printer, std::vector<HeldJob> jobs);

/// What the cashier knows a receipt by: the first word of its text that is
/// letters, a dash and digits ("INV-000004"), else "invoice 4" from the
/// source and the server's number, else "job N".
std::string receiptLabel(const std::string& textPreview, const std::string& source,
                         const std::optional<int64_t>& refID, int64_t jobID);

/// The current time as RFC 3339, UTC.
std::string utcNow();

/// The file's text for the board as it is.
std::string statusJSON(StatusBoard& board);

/// The entries of the status file at `path`, read only (a running agent may
/// be writing it). A missing file has none; one that does not read is an error.
Result<std::vector<PrinterReport>> readStatusFile(const std::string& path);
