#pragma once
// Failed prints are noticed: a desktop notification per failure, and the menu's
// status item names the problem until that printer prints again.

#include "shell_state.h"

/// Starts the background job that watches the agent's status file, raising
/// notifications through `state->app`.
void start_print_failure_watch(ShellState* state);
