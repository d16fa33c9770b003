#pragma once
// Internals shared by the frame's own files (not for other window modules).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

/// Sets the key that every bridge call must carry; once, before any webview exists.
void set_bridge_key(const std::string& key);

/// Adds the bridge scripts and the handler for windows labelled `label` to
/// `ucm`; calls are checked against `view`'s committed page origin.
void install_bridge(WebKitUserContentManager* ucm, WebKitWebView* view, const char* label);

/// The URI of the page `view` last committed ("" before the first commit).
std::string committed_uri(WebKitWebView* view);

/// Attaches the navigation rule of windows labelled `label` to `view`.
void attach_navigation_policy(WebKitWebView* view, const char* label);

/// Records the application handle for the process.
void set_shell_application(GtkApplication* app);

/// Runs the shell: start-up, single instance, event loop. Returns the exit status.
int run_shell(int argc, char** argv);

/// The default window icon, 32 x 32 RGBA.
extern const unsigned char kWindowIconRgba[32 * 32 * 4];
