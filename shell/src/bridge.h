#pragma once
// The command bridge between the shell's pages and the printer commands.
//
// Page-side bridge: every top-frame page of every shell webview gets
//   window.__KASSORA_INVOKE(command, args) -> Promise
// defined before the page's own scripts. `args` is a plain object (pass {} for
// commands without arguments). The promise resolves with the command's JSON
// result (text, object, array or null) or rejects with a plain text (a
// string, not an Error): the refusal or the command's error text.

#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Name of the page-side bridge call function (a property of `window`).
inline constexpr const char* kBridgeFunctionName = "__KASSORA_INVOKE";

/// Adds the bridge scripts and the handler for windows labelled `label` to
/// `ucm`; calls are checked against `view`'s committed page origin and must
/// carry the state's bridge key.
void install_bridge(ShellState* state, WebKitUserContentManager* ucm, WebKitWebView* view, const char* label);
