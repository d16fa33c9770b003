#pragma once
// Switches the main window to the embedded offline page when the app cannot be
// reached, and brings it back to the app when its web process dies.

#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Hooks the offline handling into the main window's webview, once (UI thread).
void install_offline_hook(ShellState* state, WebKitWebView* main_view);
