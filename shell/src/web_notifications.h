#pragma once
// The web app's notifications, shown as the desktop's own, as the shell's
// printer notices are; clicking one brings the main window up and tells the page.

#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Sends `view`'s web notifications to the desktop from now on (UI thread, once per view).
void show_web_notifications_on_desktop(ShellState* state, WebKitWebView* view);
