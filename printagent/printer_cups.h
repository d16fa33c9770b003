#pragma once
// Printing on CUPS queues: a job's bytes handed to a queue with lp (cups_job
// then follows it), and the queues listed with lpstat.

#include <functional>
#include <string>
#include <vector>

#include "cups_job.h"
#include "error.h"

/// How a job handed to a CUPS queue went.
struct [[nodiscard]] QueuedPrint {
  Error err;    // none when CUPS printed it
  int job = 0;  // CUPS's number for it, once lp took it
  /// With limits.mayWait: the job waits in the queue for a person (see CupsJobEnd).
  PrinterState waiting = PrinterState::Unknown;
};

/// Writes `data` to a temporary "kassora-*.bin" file in the temporary folder,
/// runs `lp -d QUEUE -o raw FILE` and follows the job until CUPS has printed
/// it (followCupsJob). The file is removed on every path. Errors: the file
/// system's error, "printer queue QUEUE no longer exists on this PC: set it up
/// again" for a queue removed from CUPS, "lp: ERROR: OUTPUT" with the exit
/// error and lp's trimmed output, or followCupsJob's. `accepted`, when set, is
/// called once lp has taken the job, before it is followed.
QueuedPrint sendToSystemPrinter(const std::string& queue, const std::string& data, const CupsFollowLimits& limits = {},
                                const std::function<void()>& accepted = {});

/// Enables the queue and lets it accept jobs again (one CUPS stopped after a
/// failed job, or one paused or rejecting jobs by hand). Errors: "printer
/// queue QUEUE does not exist", "CUPS did not let this user resume the printer
/// queue QUEUE: ask the PC's administrator to add you to the lpadmin group, or
/// to enable the queue", or CUPS's own text.
Error resumeQueue(const std::string& queue);

/// The installed queues (lpstat -e, else lpstat -p); empty on failure.
std::vector<std::string> listSystemPrinters();

/// The default queue (lpstat -d), or empty.
std::string defaultSystemPrinter();

/// The parsers of the lpstat outputs, for tests.
std::vector<std::string> parseLpstatE(const std::string& out);
std::vector<std::string> parseLpstatP(const std::string& out);
std::string parseLpstatD(const std::string& out);
