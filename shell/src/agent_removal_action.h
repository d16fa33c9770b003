#pragma once
// The menu's "Remove print agent": asks first, saying what it will do, then
// switches off auto-print on the server for the station's printers, takes this
// PC out of service as a print station and tells the user.

#include "shell_state.h"

/// Asks the user (UI thread); on "Remove" starts remove_agent as background work.
void confirm_agent_removal(ShellState* state);

/// Runs the removal (blocking; background work only), refreshes the status
/// item and shows the outcome in the main window, if any.
void remove_agent(ShellState* state);
