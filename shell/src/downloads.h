#pragma once
// Saves the main window's downloads into the user's Downloads folder.

#include <webkit2/webkit2.h>

/// Installs the download handler for `main_view` (UI thread).
void install_download_handler(WebKitWebView* main_view);
