#pragma once
// What the main window offers as a browser does: zoom (kept across starts),
// back and forward, reloading the current page, find in page and full screen,
// from the View menu, its keys, the mouse's back and forward buttons and
// Ctrl+wheel.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "shell_state.h"

/// Builds the main window's content: the find bar above `view`, the kept zoom
/// applied, the mouse and Escape handled. Returns the widget to put in `window`.
GtkWidget* add_browser_controls(ShellState* state, GtkWindow* window, WebKitWebView* view);

/// Runs the View menu item `id` ("zoom_in", "go_back", "find", ...) on the
/// main window; false when `id` is none of them.
bool run_view_action(ShellState* state, std::string_view id);
