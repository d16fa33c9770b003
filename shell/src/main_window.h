#pragma once
// The main window: the web app under the menu bar, with the desktop facts and
// the app's helper script put into every page it shows.

#include <webkit2/webkit2.h>

#include "result.h"
#include "shell_state.h"

/// Sets the windows' default icon, opens the main window with `menu` (nullptr:
/// no menu bar) loading the app, and registers it as "main". UI thread, once.
Result<WebKitWebView*> open_main_window(ShellState* state, GMenuModel* menu);

/// Brings the main window back (deiconified, shown, raised), if there is one:
/// what a second launch asks of the running shell.
void present_main_window(ShellState* state);
