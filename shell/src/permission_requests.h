#pragma once
// The web app's permission requests (notifications, location, camera,
// microphone): a page on the app hosts asks the cashier once, in a bar above
// the page, and the answer is kept for its origin across starts; every other
// page is refused without a question.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_state.h"

/// Answers `view`'s permission requests, asking in bars packed at the top of `bars`.
void handle_permission_requests(ShellState* state, WebKitWebView* view, GtkBox* bars);

/// Hands the kept notification answers to `context`, so that a page sees its
/// Notification.permission from the start.
void provide_notification_permissions(ShellState* state, WebKitWebContext* context);
