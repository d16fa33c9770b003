#pragma once
// The hop from any thread to the UI thread.

#include <functional>

/// Runs `fn` on the UI thread; callable from any thread, never blocks.
void run_on_ui_thread(std::function<void()> fn);
