#include "menu.h"

// Placeholder until the menu lands: an empty menu bar.
GMenuModel* build_app_menu(GtkApplication*, std::string*) { return G_MENU_MODEL(g_menu_new()); }

void start_status_refresher() {}
