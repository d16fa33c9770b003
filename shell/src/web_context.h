#pragma once
// The one web context of the shell's webviews: its data folders, the kept
// login and the embedded-page scheme.

#include <webkit2/webkit2.h>

#include "shell_state.h"

/// The one web context, with the embedded-page scheme registered; created on
/// first use (UI thread only).
WebKitWebContext* shell_web_context(ShellState* state);
