#pragma once
// The Help menu's windows: About and Keyboard Shortcuts.

#include <gtk/gtk.h>

#include <vector>

#include "menu_layout.h"

/// The About window: product name, version, icon and website.
void show_about_window(GtkApplication* app);

/// Every key of the menu bar `layout`, grouped by submenu. One window at a time.
void show_shortcuts_window(GtkApplication* app, const std::vector<Submenu>& layout);
