#pragma once
// The shell's toolkit-side frame, shared by every window module: the one web
// context with the embedded-page scheme, webviews wired to the command bridge,
// the label -> window registry, and the process-wide slots.
//
// Page-side bridge: every top-frame page of every shell webview gets
//   window.__KASSORA_INVOKE(command, args) -> Promise
// defined before the page's own scripts. `args` is a plain object (pass {} for
// commands without arguments). The promise resolves with the command's JSON
// result (text, object, array or null) or rejects with a plain text (a
// string, not an Error): the refusal or the command's error text.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "identity.h"  // kEmbeddedScheme, kEmbeddedOrigin ("kassora://localhost"), kAppId, ...

/// Name of the page-side bridge call function (a property of `window`).
inline constexpr const char* kBridgeFunctionName = "__KASSORA_INVOKE";

/// The one web context, with the embedded-page scheme registered; created on
/// first use (UI thread only).
WebKitWebContext* shell_web_context();

/// A new webview for a window labelled `label` ("main" or "printer") with its
/// own UserContentManager carrying the bridge, whose calls are checked against
/// that label, and the label's navigation rule attached ("main": app hosts stay,
/// other web hosts go to the system opener; "printer": embedded pages only,
/// no new windows). Returns a floating reference (add it to a container).
WebKitWebView* create_webview(const char* label);

/// Records `window` (and its `view`) under `label` until the window is destroyed.
/// A label names at most one window; a new registration replaces the old one.
void register_window(const char* label, GtkWindow* window, WebKitWebView* view);

/// The window registered under `label`, or nullptr (borrowed).
GtkWindow* find_window(const char* label);

/// The webview registered under `label`, or nullptr (borrowed).
WebKitWebView* find_webview(const char* label);

/// The main window's webview once the main window exists, else nullptr (borrowed).
WebKitWebView* main_webview();

/// The application handle once the shell runs, else nullptr (borrowed).
GtkApplication* shell_application();

/// Runs `fn` on the UI thread; callable from any thread, never blocks.
void run_on_ui_thread(std::function<void()> fn);

/// Shows `message` as a transient in-page notice in `view`'s current page;
/// failures are ignored. UI thread only.
void show_notice(WebKitWebView* view, const std::string& message);

/// Hands `uri` to the system's default application for its scheme; on failure
/// writes "open external {scheme}: {error}" to standard error.
void open_external(const std::string& uri);

/// Creates the main window and starts the background work; called once when
/// the application is ready. False and *error when the window cannot be built.
bool setup_shell(GtkApplication* app, std::string* error);
