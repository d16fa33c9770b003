#pragma once
// The printer setup window, its first-run prompt and its close command.

#include <gtk/gtk.h>

/// Opens (or raises) the window labelled "printer" showing printer.html.
void open_printer_window(GtkApplication* app);

/// On the first run of an unpaired PC, opens the printer setup window.
void first_run_prompt(GtkApplication* app);

/// The bridge's printer_close: closes the calling window (UI thread).
void printer_close(GtkWindow* calling_window);
