#pragma once
// Find in page: a search bar above the main window's page, driving WebKit's
// find controller.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/// A find bar for `view`, hidden until opened; add it above the view.
GtkWidget* new_find_bar(WebKitWebView* view);

/// Shows the bar with its field focused (what is in it is selected, so typing replaces it).
void open_find_bar(GtkWidget* bar);

/// Hides the bar, clears the page's highlights and gives the keyboard back to
/// the page. False when it was not open.
bool close_find_bar(GtkWidget* bar);
