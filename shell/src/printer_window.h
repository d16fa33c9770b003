#pragma once
// The printer setup window and its first-run prompt.

#include <gtk/gtk.h>

#include "shell_state.h"

/// Opens (or raises) the window labelled "printer" showing printer.html.
void open_printer_window(ShellState* state);

/// On the first run of an unpaired PC, opens the printer setup window.
void first_run_prompt(ShellState* state);
