#pragma once
// "Save support report...": the report written into the Downloads folder,
// from the Help menu (the outcome shown in the main window) and from the
// printer window (the page shows it).

#include <string>

#include "result.h"
#include "shell_state.h"

/// Gathers and writes the report (blocking; off the UI thread). Returns the
/// archive's path.
Result<std::string> save_support_report(ShellState* state);

/// The menu's item: saves the report as background work and shows where it
/// went, or why it was not saved, in the main window.
void save_support_report_from_menu(ShellState* state);
