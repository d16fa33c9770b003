#pragma once
// The application menu and its printer status item.

#include <gtk/gtk.h>

#include "result.h"
#include "shell_state.h"

/// Builds the menu bar model with its actions registered on `state->app`
/// (a new reference, for the caller), or why it could not.
Result<GMenuModel*> build_app_menu(ShellState* state);

/// Starts the background job that refreshes the printer status item every
/// 30 s, and at once when asked (request_status_refresh).
void start_status_refresher(ShellState* state);

/// Asks the refresher for a new label now; from any thread while the state lives.
void request_status_refresh(ShellState* state);

/// Reads the agent's state and hands the new label to the status item on the
/// UI thread. Blocking (it runs pgrep): background threads only.
void refresh_status_item(ShellState* state);
