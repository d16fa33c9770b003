#pragma once
// The application menu and the printer status refresher.

#include <gtk/gtk.h>

#include <string>

/// Builds the menu bar model with its actions registered on `app`; nullptr and *error on failure.
GMenuModel* build_app_menu(GtkApplication* app, std::string* error);

/// Starts the background thread that refreshes the printer status item every 30 s.
void start_status_refresher();
