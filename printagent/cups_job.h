#pragma once
// Following a job that lp has handed to CUPS until CUPS says how it ended,
// through libcups (IPP on the CUPS server that lp uses, CUPS_SERVER included),
// with CUPS's own reason (printer-state-reasons, printer-state-message) when
// it cannot print.

#include <chrono>
#include <string>
#include <vector>

#include "error.h"
#include "printer_status.h"

/// How long and how often a CUPS job is followed.
struct CupsFollowLimits {
  std::chrono::milliseconds deadline{120000};  // for the job to complete
  std::chrono::milliseconds every{250};        // between two looks
  /// How long CUPS may say it is connecting to the printer before the
  /// printer counts as not answering (every job starts with a moment of it).
  std::chrono::milliseconds connecting{10000};
  /// A printer that needs a person (not connected, out of paper, cover
  /// open) leaves the job waiting in CUPS and the follow ends with the
  /// state; otherwise such a job fails at once with the reason.
  bool mayWait = false;
};

/// How a followed job ended.
struct [[nodiscard]] CupsJobEnd {
  Error err;  // none when the job completed
  /// With mayWait: the job waits in CUPS for a person (PaperOut, CoverOpen,
  /// Offline); it is not canceled and prints once the printer can.
  PrinterState waiting = PrinterState::Unknown;
};

/// The job number in lp's answer "request id is QUEUE-N (1 file(s))"; 0 when
/// there is none.
int cupsJobFromLpOutput(const std::string& out);

/// The printer state a queue's reasons and message mean for a job it is
/// printing: PaperOut (media-empty, media-needed), CoverOpen (cover-open,
/// door-open), Offline (offline-report, or the usb and socket backends'
/// "Waiting for printer to become available.", "The printer is not
/// connected.", "The printer is in use." ...), Error for another "-error"
/// reason, else Unknown.
PrinterState cupsReasonState(const std::vector<std::string>& reasons, const std::string& message);

/// Waits until job `jobID` on `queue` has completed (no error) or can no
/// longer print: the job aborted, canceled or stopped ("printer queue Q: job
/// aborted: MESSAGE"), held by CUPS after an error ("printer queue Q: job
/// held by CUPS after an error: MESSAGE"), the queue stopped ("printer queue
/// Q is stopped: MESSAGE") or no longer accepting jobs ("printer queue Q is
/// not accepting jobs: MESSAGE"), the printer reporting an error ("printer
/// queue Q: the printer reports an error: MESSAGE (REASONS)"), a printer that
/// needs a person ("printer queue Q: the printer is out of paper: MESSAGE";
/// with mayWait the job is left waiting, see CupsJobEnd), or still waiting at
/// the deadline ("printer queue Q: job still waiting after N s"). A job that
/// fails is canceled in CUPS first, so it cannot print later behind a failed
/// report.
CupsJobEnd followCupsJob(const std::string& queue, int jobID, const CupsFollowLimits& limits = {});

/// Cancels job `jobID` on `queue` (one the printer held); a failure is logged.
void cancelCupsJob(const std::string& queue, int jobID);
