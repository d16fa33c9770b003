#pragma once
// The scheme that serves the shell's embedded pages to its webviews.

#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Registers the embedded-page scheme on `context`: its pages, with this
/// run's settings filled in, and its security rules (secure, CORS-enabled,
/// local, so web content can neither frame nor link to the shell's own pages).
void register_embedded_scheme(ShellState* state, WebKitWebContext* context);
