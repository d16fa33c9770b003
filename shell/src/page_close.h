#pragma once
// Closing a window that shows a web page asks the page first: WebKit runs the
// page's beforeunload handler, and when the page asks to stay (a half-entered
// invoice), the cashier chooses between Stay and Leave.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/// From now on `view`'s close (the page let it go, or a popup's
/// window.close()) takes the window it is in, and the page's leave question
/// (beforeunload, for a close or a navigation away) goes to the cashier;
/// other script dialogs keep WebKit's own. Once per view.
void watch_page_close(WebKitWebView* view);

/// Closing `window` (its close button, Close Window, Quit) asks `view`'s page
/// first; the window goes once the page or the cashier lets it (see
/// watch_page_close). UI thread, once per window.
void ask_page_before_close(GtkWindow* window, WebKitWebView* view);

/// Quit: every window of `app` is closed as its close button would close it;
/// a window whose page the cashier keeps stays open.
void close_all_windows(GtkApplication* app);
