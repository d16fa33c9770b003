#pragma once
// Following a job that lp has handed to CUPS until CUPS says how it ended,
// through libcups (IPP on the CUPS server that lp uses, CUPS_SERVER included).

#include <chrono>
#include <string>

#include "error.h"

/// How long and how often a CUPS job is followed.
struct CupsFollowLimits {
  std::chrono::milliseconds deadline{120000};  // for the job to complete
  std::chrono::milliseconds every{250};        // between two looks
};

/// The job number in lp's answer "request id is QUEUE-N (1 file(s))"; 0 when
/// there is none.
int cupsJobFromLpOutput(const std::string& out);

/// Waits until job `jobID` on `queue` has completed (no error) or can no
/// longer print: the job aborted, canceled or stopped ("printer queue Q: job
/// aborted: MESSAGE"), the queue stopped ("printer queue Q is stopped:
/// MESSAGE") or no longer accepting jobs ("printer queue Q is not accepting
/// jobs: MESSAGE"), or still waiting at the deadline ("printer queue Q: job
/// still waiting after N s"). A job that fails is canceled in CUPS first, so
/// it cannot print later behind a failed report.
Error followCupsJob(const std::string& queue, int jobID, const CupsFollowLimits& limits = {});
