#pragma once
// The application menu: its items, their actions and shortcuts.

#include <gtk/gtk.h>

#include "result.h"
#include "shell_state.h"

/// Builds the menu bar model with its actions registered on `state->app`
/// (a new reference, for the caller), or why it could not.
Result<GMenuModel*> build_app_menu(ShellState* state);
