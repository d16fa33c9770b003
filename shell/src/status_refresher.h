#pragma once
// The menu's printer status item kept current: a background job reads the
// agent's state every 30 s, and at once when asked.

#include "shell_state.h"

/// Starts the background job that refreshes the printer status item every
/// 30 s, and at once when asked (request_status_refresh).
void start_status_refresher(ShellState* state);

/// Asks the refresher for a new label now; from any thread while the state lives.
void request_status_refresh(ShellState* state);

/// Reads the agent's state and hands the new label to the status item on the
/// UI thread. Blocking (it runs pgrep): background threads only.
void refresh_status_item(ShellState* state);
