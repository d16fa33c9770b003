#pragma once
// The till's view of its receipts (--recent): the ones each printer holds,
// then the last 20 jobs, newest first, from the status file.

#include <string>

#include "error.h"

/// The listing for `configPath`'s status file: lines for a person, or with
/// `json` one object {"held":[...],"recent":[...]} whose held entries name
/// their printer ("printer", "address"). No status file yet lists nothing.
Result<std::string> recentJobs(const std::string& configPath, bool json);
