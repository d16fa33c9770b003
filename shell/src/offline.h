#pragma once
// Switches the main window to the embedded offline page when the app cannot be
// reached, and brings it back to the app when its web process dies.

#include <webkit2/webkit2.h>

/// Hooks the offline handling into the main window's webview (UI thread).
void install_offline_hook(WebKitWebView* main_view);
