#pragma once
// The set-up of a running shell: the menu, the main window and the background work.

#include "result.h"
#include "shell_state.h"

/// Creates the menu and the main window and starts the background work;
/// called once, when the application is first activated.
Result<Done> setup_shell(ShellState* state);
