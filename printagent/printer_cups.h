#pragma once
// Printing on CUPS queues: a job's bytes handed to a queue with lp (cups_job
// then follows it), and the queues listed with lpstat.

#include <functional>
#include <string>
#include <vector>

#include "cups_job.h"
#include "error.h"

/// Writes `data` to a temporary "kassora-*.bin" file in the temporary folder,
/// runs `lp -d QUEUE -o raw FILE` and follows the job until CUPS has printed
/// it (followCupsJob). The file is removed on every path. Errors: the file
/// system's error, "lp: ERROR: OUTPUT" with the exit error and lp's trimmed output,
/// or followCupsJob's. `accepted`, when set, is called once lp has taken the
/// job, before it is followed.
Error sendToSystemPrinter(const std::string& queue, const std::string& data, const CupsFollowLimits& limits = {},
                          const std::function<void()>& accepted = {});

/// The installed queues (lpstat -e, else lpstat -p); empty on failure.
std::vector<std::string> listSystemPrinters();

/// The default queue (lpstat -d), or empty.
std::string defaultSystemPrinter();

/// The parsers of the lpstat outputs, for tests.
std::vector<std::string> parseLpstatE(const std::string& out);
std::vector<std::string> parseLpstatP(const std::string& out);
std::string parseLpstatD(const std::string& out);
