#pragma once
// A new webview of one of the shell's windows, wired for that window.

#include <webkit2/webkit2.h>

#include "bridge.h"
#include "shell_state.h"

/// A new webview for a window labelled `label` ("main" or "printer") with its
/// own UserContentManager carrying the bridge, whose calls are checked against
/// that label and reach the rest of the shell through `services`, and the
/// label's navigation rule attached ("main": app hosts stay, other web hosts go
/// to the system opener; "printer": embedded pages only, no new windows).
/// Returns a floating reference (add it to a container).
WebKitWebView* create_webview(ShellState* state, const char* label, BridgeServices services = {});
