#pragma once
// One polling agent per configuration folder, and an orderly stop. Two agents
// on one journal would both print a job that one of them is printing, so a
// run holds an exclusive lock on "agent.lock" beside the configuration; a stop
// (SIGTERM, SIGINT) lets the job printing finish before the lock goes with
// the process.

#include <chrono>
#include <string>

#include "error.h"
#include "file_io.h"
#include "loop.h"

/// "agent.lock" in the folder of `configPath`.
std::string runLockPath(const std::string& configPath);

/// How long a second agent waits for the first to stop: the longest a
/// printing job takes to finish (the printer's confirmation limit and the
/// write limit) and a few seconds to report it.
constexpr std::chrono::seconds kRunLockWait{90};

/// Takes the lock of the folder of `configPath`, waiting up to `wait` for an
/// agent that holds it (logging once that it waits). The lock lasts as long as
/// the descriptor. Error: "another agent is running with the configuration in
/// FOLDER (it did not stop within N s): stop it first", or the file system's.
Result<OwnedFd> takeRunLock(const std::string& configPath, std::chrono::milliseconds wait = kRunLockWait);

/// Whether an agent runs with the configuration in the folder of
/// `configPath`: it holds that folder's lock. Never takes or waits for it.
bool runLockHeld(const std::string& configPath);

/// From now on SIGTERM, SIGINT and SIGHUP give `stop` instead of ending the
/// process (a handler only writes to a pipe; a thread gives the signal).
Error stopOnSignals(StopSignal& stop);
