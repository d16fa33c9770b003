#pragma once
// The windows' navigation rules applied to WebKit's policy decisions, and the
// hand-over to the system opener.

#include <webkit2/webkit2.h>

#include <string>

#include "shell_state.h"

/// Attaches the navigation rule of windows labelled `label` to `view`.
void attach_navigation_policy(ShellState* state, WebKitWebView* view, const char* label);

/// True when `uri` (null counts as none) is one of the shell's embedded pages.
bool is_embedded_uri(const char* uri);

/// Hands `uri` to the system's default application for its scheme; on failure
/// writes "open external {scheme}: {error}" to standard error.
void open_external(const std::string& uri);
