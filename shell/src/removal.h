#pragma once
// "Remove print agent": takes this PC out of service and tells the user.

/// Runs the removal (blocking; the menu starts it on a thread of its own),
/// refreshes the status item and shows the outcome in the main window, if any.
void remove_agent();
