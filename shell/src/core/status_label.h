#pragma once
// The menu's printer status item, reachable from any thread. The menu registers
// a sink that hands the new label to the UI thread; until then labels are dropped.

#include <functional>
#include <string>

/// Sets the status item's label; safe from any thread, never blocks on the UI.
void set_status_label(const std::string& label);

/// Registers the function that applies a label (called on the caller's thread;
/// the sink itself must dispatch to the UI thread).
void set_status_label_sink(std::function<void(const std::string&)> sink);
