#pragma once
// Failed prints are noticed: a desktop notification per failure, and the menu's
// status item names the problem until that printer prints again.

#include <gtk/gtk.h>

/// Starts the background thread that watches the agent's status file for `app`.
void start_print_failure_watch(GtkApplication* app);
