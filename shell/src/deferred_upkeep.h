#pragma once
// The agent start-up check and the status refresher, started once the app's
// first page is in: they run child processes (pgrep, hostname, the agent, the
// service manager) and copy the agent, work that would otherwise compete with
// WebKit's own start-up for the processor.

#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Starts the upkeep once `view`'s first page has loaded or failed, and at the
/// latest after 10 s, so a page that hangs does not hold it back. UI thread, once.
void defer_upkeep(ShellState* state, WebKitWebView* view);
