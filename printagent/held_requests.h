#pragma once
// What the till asks of the receipts a printer holds: print them now, or
// discard them. The command line (--print-held, --discard-held) leaves the
// request in "held-request.json" beside the configuration; the running agent
// takes it on its next pass and acts on it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

enum class HeldAction { Print, Discard };

struct HeldRequest {
  HeldAction action = HeldAction::Print;
  int64_t jobID = 0;  // that job, or 0 for every held one
};

/// "held-request.json" in the folder of `configPath`.
std::string heldRequestPath(const std::string& configPath);

/// Leaves the request for the running agent (replacing one not yet taken).
Error writeHeldRequest(const std::string& path, const HeldRequest& request);

/// Takes the request waiting at `path`, if any, and removes it. A file that
/// does not read as a request is removed and ignored.
std::optional<HeldRequest> takeHeldRequest(const std::string& path);

/// The command-line side: leaves the request, waits up to `wait` for the
/// agent to take it, then up to `settle` for the held list in the status file
/// to change, and returns what to print ("OK: ..."). Errors: the agent did
/// not take it ("the print agent did not answer within N s: is it running?").
Result<std::string> askHeld(const std::string& configPath, const HeldRequest& request,
                            std::chrono::milliseconds wait = std::chrono::seconds(15),
                            std::chrono::milliseconds settle = std::chrono::seconds(8));
