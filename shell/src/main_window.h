#pragma once
// The set-up of a running shell: menu, the main window and the background
// work; and the in-page notice.

#include <webkit2/webkit2.h>

#include <string>

#include "result.h"
#include "shell_state.h"

/// Creates the menu and the main window and starts the background work;
/// called once, when the application is first activated.
Result<Done> setup_shell(ShellState* state);

/// Shows `message` as a transient in-page notice in `view`'s current page;
/// failures are ignored. UI thread only.
void show_notice(WebKitWebView* view, const std::string& message);
