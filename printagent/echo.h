#pragma once
// Terminal echo for the password prompt, switched with the system's stty so
// the agent needs no terminal code of its own.

#include <functional>

/// Runs `stty -echo` on the agent's standard input. Returns an action that runs
/// `stty echo` on the same input (its result ignored), or an empty function
/// when echo could not be switched off (for instance, input is not a terminal).
std::function<void()> echoOff();
