#pragma once
// Terminal echo for the password prompt, switched with the system's stty so
// the agent needs no terminal code of its own.

#include <functional>

/// Runs `stty -echo` on the agent's standard input. Returns an action that runs
/// `stty echo` on the same input (its result ignored), or an empty function
/// when echo could not be switched off (for instance, input is not a terminal).
/// Until the action runs, an interrupt, hangup, quit or termination puts the
/// terminal's previous settings back before the process ends, so a Ctrl-C at
/// the password prompt does not leave the user's terminal without echo.
std::function<void()> echoOff();
