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
// printer_status is one of "ready", "paper near end", "out of paper",
// "cover open", "offline", "error", "no status channel", or "" when the
// printer was not asked (CUPS queues, a job that never reached it).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api.h"
#include "error.h"
#include "printer_status.h"

struct PrinterReport {
  Printer printer;
  int64_t jobID = 0;
  bool printed = false;
  std::string error;
  PrinterState state = PrinterState::Unknown;
  bool confirmed = false;  // the printer said it had printed the job
  std::string time;  // RFC 3339, UTC
};

/// The status of every printer the agent has printed to; safe to use from
/// several threads.
struct StatusBoard {
  std::string path;  // empty: not written
  std::mutex mu;
  std::map<std::string, PrinterReport> printers;  // by printerKey
};

/// "status.json" in the folder of `configPath`.
std::string statusPath(const std::string& configPath);

/// One physical printer: its type and address.
std::string printerKey(const Printer& printer);

/// Points the board at the status file `path` and takes over the entries the
/// file holds from earlier runs, unchanged (same job, same time), so the shell
/// does not take an old failure for a new one. A missing file is no error; one
/// that does not read leaves the board empty, and the error names it.
/// Temporary files of writes an earlier run left unfinished are removed.
Error openStatusBoard(StatusBoard& board, const std::string& path);

/// Records a job's outcome on its printer and rewrites the file.
Error reportStatus(StatusBoard& board, PrinterReport report);

/// The file's text for the board as it is.
std::string statusJSON(StatusBoard& board);

/// The entries of the status file at `path`, read only (a running agent may
/// be writing it). A missing file has none; one that does not read is an error.
Result<std::vector<PrinterReport>> readStatusFile(const std::string& path);
