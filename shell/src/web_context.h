#pragma once
// The one web context with the embedded-page scheme, the shell's webviews,
// and the label -> window registry.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell_state.h"

/// The one web context, with the embedded-page scheme registered; created on
/// first use (UI thread only).
WebKitWebContext* shell_web_context(ShellState* state);

/// A new webview for a window labelled `label` ("main" or "printer") with its
/// own UserContentManager carrying the bridge, whose calls are checked against
/// that label, and the label's navigation rule attached ("main": app hosts stay,
/// other web hosts go to the system opener; "printer": embedded pages only,
/// no new windows). Returns a floating reference (add it to a container).
WebKitWebView* create_webview(ShellState* state, const char* label);

/// The URI of the page `view` last committed ("" before the first commit).
std::string committed_uri(WebKitWebView* view);

/// Records `window` (and its `view`) under `label` until the window is destroyed.
/// A label names at most one window; a new registration replaces the old one.
void register_window(ShellState* state, const char* label, GtkWindow* window, WebKitWebView* view);

/// The window registered under `label`, or nullptr (borrowed).
GtkWindow* find_window(ShellState* state, const char* label);

/// The webview registered under `label`, or nullptr (borrowed).
WebKitWebView* find_webview(ShellState* state, const char* label);

/// Runs `fn` on the UI thread; callable from any thread, never blocks.
void run_on_ui_thread(std::function<void()> fn);
