#pragma once
// The transient notice the shell shows inside a window's page.

#include <webkit2/webkit2.h>

#include <string>

/// Shows `message` as a transient in-page notice in `view`'s current page;
/// failures are ignored. UI thread only.
void show_notice(WebKitWebView* view, const std::string& message);
