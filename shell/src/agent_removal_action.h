#pragma once
// The menu's "Remove print agent": takes this PC out of service as a print
// station and tells the user.

#include "shell_state.h"

/// Runs the removal (blocking; the menu starts it as background work),
/// refreshes the status item and shows the outcome in the main window, if any.
void remove_agent(ShellState* state);
