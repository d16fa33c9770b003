#pragma once
// The printers' news as desktop notifications: they stay until the cashier
// dismisses them (no expiry, critical urgency), a later one of the same group
// replaces the earlier, and a click opens printer setup.

#include "failure_notices.h"
#include "shell_state.h"

/// The application action a click runs (registered by the caller).
inline constexpr const char* kOpenSetupAction = "app.open-printer-setup";

/// Sends `notice`, replacing the shown one of the same `notice.id`. UI thread.
void send_desktop_notification(ShellState* state, const Notice& notice);
