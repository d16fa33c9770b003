#pragma once
// --status: what a support person asks first, from the agent's own files
// (config.json without its token, status.json, jobs.journal, agent.log) and
// the PC (another agent process, the start-at-login entry). Reads only: a
// running agent may be writing the same files.

#include <string>
#include <vector>

#include "error.h"
#include "journal.h"
#include "status_file.h"

struct StatusReport {
  std::string version;
  std::string folder;  // where config.json and the other files lie
  bool paired = false;
  std::string server, store, stationName;
  int64_t stationID = 0;
  bool running = false;        // another agent process polls
  bool startsAtLogin = false;  // the service manager has the start-at-login entry on
  std::string loginUnknown;    // why the service manager could not be asked
  std::vector<PrinterReport> printers;  // from status.json
  std::string statusError;              // status.json did not read
  std::vector<JournalEntry> unreported;  // outcomes the server has not taken, oldest first
  std::vector<JournalEntry> interrupted; // started, no outcome: printed again when offered again
  ServerStanding standing;  // from status.json: how the agent stands with its server
  /// The latest failure: of a request to the server or of a job (from
  /// status.json), else the newest log line that tells of an error.
  std::string lastError;
};

/// Gathers the report for the configuration at `configPath`.
StatusReport gatherStatusReport(const std::string& configPath);

/// The report in plain words.
std::string statusReportText(const StatusReport& r);

/// The report as one compact JSON line, members in ascending name order; never
/// the token.
std::string statusReportJSON(const StatusReport& r);

/// The newest line of `logText` that tells of an error (failed, error,
/// cannot, refused, not ...), or "".
std::string lastErrorLine(const std::string& logText);

/// --status and --status --json: write the report to standard output.
Error statusReportText(const std::string& configPath);
Error statusReportJSON(const std::string& configPath);
