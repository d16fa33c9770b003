#pragma once
// The address of the page a webview last committed. The bridge trusts only
// the origin of a committed page: the view's URI moves to a provisional
// address while the old document still runs.

#include <webkit2/webkit2.h>

#include <string>

/// Keeps `view`'s committed address from now on (once per view, UI thread).
void track_committed_uri(WebKitWebView* view);

/// The URI of the page `view` last committed ("" before the first commit).
std::string committed_uri(WebKitWebView* view);
