#pragma once
// The printer setup window, its first-run prompt and its close command.

#include <gtk/gtk.h>

#include "shell_state.h"

/// Opens (or raises) the window labelled "printer" showing printer.html.
void open_printer_window(ShellState* state);

/// On the first run of an unpaired PC, opens the printer setup window.
void first_run_prompt(ShellState* state);

/// The bridge's printer_close: closes the calling window (UI thread).
void printer_close(ShellState* state, GtkWindow* calling_window);
