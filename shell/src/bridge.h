#pragma once
// The command bridge between the shell's pages and the bridge commands
// (bridge_commands.h).
//
// Page-side bridge: every top-frame page of every shell webview gets
//   window.__KASSORA_INVOKE(command, args) -> Promise
// defined before the page's own scripts. `args` is a plain object (pass {} for
// commands without arguments). The promise resolves with the command's JSON
// result (text, object, array or null) or rejects with a plain text (a
// string, not an Error): the refusal or the command's error text.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "result.h"
#include "shell_state.h"

/// Name of the page-side bridge call function (a property of `window`).
inline constexpr const char* kBridgeFunctionName = "__KASSORA_INVOKE";

/// What the commands may ask of the rest of the shell, supplied by the window
/// that shows the page; a missing one is not offered.
struct BridgeServices {
  /// Asks for a new printer status label (UI thread).
  std::function<void()> refresh_status;
  /// Saves the support report into Downloads (blocking, from a worker); the archive's path.
  std::function<Result<std::string>()> save_support_report;
};

/// Adds the bridge scripts and the handler for windows labelled `label` to
/// `ucm`; calls are checked against `view`'s committed page origin and must
/// carry the state's bridge key.
void install_bridge(ShellState* state, WebKitUserContentManager* ucm, WebKitWebView* view, const char* label,
                    BridgeServices services);
