#pragma once
// The shell's windows by label ("main", "printer"), each with its webview.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Records `window` (and its `view`) under `label` until the window is destroyed.
/// A label names at most one window; a new registration replaces the old one.
void register_window(ShellState* state, const char* label, GtkWindow* window, WebKitWebView* view);

/// The window registered under `label`, or nullptr (borrowed).
GtkWindow* find_window(ShellState* state, const char* label);

/// The webview registered under `label`, or nullptr (borrowed).
WebKitWebView* find_webview(ShellState* state, const char* label);
