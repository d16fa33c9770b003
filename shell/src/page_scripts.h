#pragma once
// Scripts the shell puts into its pages: each runs in the top frame before the
// page's own scripts.

#include <webkit2/webkit2.h>

#include <string>

/// Adds `source` to every top-frame page `ucm` serves, at document start, in
/// the script world `world` (nullptr: the page's own world).
void add_page_script(WebKitUserContentManager* ucm, const std::string& source, const char* world);
