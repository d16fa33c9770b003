#include "menu.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "agent_removal_action.h"
#include "help_windows.h"
#include "menu_layout.h"
#include "page_close.h"
#include "platform.h"
#include "printer_window.h"
#include "support_report_action.h"
#include "view_actions.h"
#include "window_registry.h"

namespace {

// GLib action names allow only letters, digits, "-" and ".", so the menu's
// snake-case item ids become hyphenated action names (an "_" would leave the
// item's shortcut unbound).
std::string action_name(std::string_view id) {
  std::string name(id);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string item_id(std::string_view action) {
  std::string id(action);
  std::replace(id.begin(), id.end(), '-', '_');
  return id;
}

void handle_menu_item(ShellState* state, std::string_view id) {
  if (id == "reload") {
    // Back to the app's start, whatever page the window shows (a deep page,
    // the offline page, the payment gateway).
    if (WebKitWebView* view = find_webview(state, "main")) {
      webkit_web_view_load_uri(view, state->settings.app_url.c_str());
    }
  } else if (run_view_action(state, id)) {
    // zoom, back and forward, reload of the page shown, find, full screen
  } else if (id == "printer_setup" || id == "printer_status") {
    open_printer_window(state);
  } else if (id == "support_report") {
    save_support_report_from_menu(state);
  } else if (id == "printer_remove") {
    confirm_agent_removal(state);
  }
  // The version item is disabled; any other id does nothing.
}

void menu_action_cb(GSimpleAction* action, GVariant*, gpointer state) {
  handle_menu_item(static_cast<ShellState*>(state), item_id(g_action_get_name(G_ACTION(action))));
}

void add_action(ShellState* state, const std::string& id, bool enabled, GCallback activate) {
  g_autoptr(GSimpleAction) action = g_simple_action_new(action_name(id).c_str(), nullptr);
  g_simple_action_set_enabled(action, enabled);
  g_signal_connect(action, "activate", activate, state);
  g_action_map_add_action(G_ACTION_MAP(state->app), G_ACTION(action));
}

// Standard items that act on whatever window has the focus.
// Each window's page is asked, as its close button would; the shell ends with
// the last window.
void quit_cb(GSimpleAction*, GVariant*, gpointer app) { close_all_windows(GTK_APPLICATION(app)); }

void close_window_cb(GSimpleAction*, GVariant*, gpointer app) {
  if (GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app))) gtk_window_close(window);
}

void minimize_cb(GSimpleAction*, GVariant*, gpointer app) {
  if (GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app))) gtk_window_iconify(window);
}

void editing_cb(GSimpleAction* action, GVariant*, gpointer app) {
  GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app));
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return;
  static const struct {
    const char* action;
    const char* command;
  } kCommands[] = {
      {"edit_undo", WEBKIT_EDITING_COMMAND_UNDO},   {"edit_redo", WEBKIT_EDITING_COMMAND_REDO},
      {"edit_cut", WEBKIT_EDITING_COMMAND_CUT},     {"edit_copy", WEBKIT_EDITING_COMMAND_COPY},
      {"edit_paste", WEBKIT_EDITING_COMMAND_PASTE}, {"edit_select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  const std::string name = item_id(g_action_get_name(G_ACTION(action)));
  for (const auto& entry : kCommands) {
    if (name == entry.action) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), entry.command);
  }
}

void add_standard_action(GtkApplication* app, const std::string& id, GCallback activate) {
  const std::string name = action_name(id);
  // The application frame may already provide one of these; keep its own.
  if (g_action_map_lookup_action(G_ACTION_MAP(app), name.c_str())) return;
  g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), nullptr);
  g_signal_connect(action, "activate", activate, app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

void shortcuts_cb(GSimpleAction*, GVariant*, gpointer app) {
  show_shortcuts_window(GTK_APPLICATION(app), menu_layout(kBuildPlatform));
}

void about_cb(GSimpleAction*, GVariant*, gpointer app) { show_about_window(GTK_APPLICATION(app)); }

// The actions behind the items, by name. The shell's own items go to the menu
// handler; the standard ones act on the focused window.
void add_item_action(ShellState* state, const MenuItem& item) {
  GtkApplication* app = state->app;
  static const struct {
    const char* name;
    GCallback activate;
  } kStandard[] = {
      {"quit", G_CALLBACK(quit_cb)},
      {"close_window", G_CALLBACK(close_window_cb)},
      {"minimize", G_CALLBACK(minimize_cb)},
      {"edit_undo", G_CALLBACK(editing_cb)},
      {"edit_redo", G_CALLBACK(editing_cb)},
      {"edit_cut", G_CALLBACK(editing_cb)},
      {"edit_copy", G_CALLBACK(editing_cb)},
      {"edit_paste", G_CALLBACK(editing_cb)},
      {"edit_select_all", G_CALLBACK(editing_cb)},
      {"shortcuts", G_CALLBACK(shortcuts_cb)},
      {"about", G_CALLBACK(about_cb)},
  };
  for (const auto& standard : kStandard) {
    if (item.action == standard.name) {
      add_standard_action(app, standard.name, standard.activate);
      return;
    }
  }
  add_action(state, item.action, item.enabled, G_CALLBACK(menu_action_cb));
}

GMenuItem* new_menu_item(const MenuItem& item) {
  std::string action = "app." + action_name(item.action);
  GMenuItem* entry = g_menu_item_new(item.label.c_str(), action.c_str());
  // The menu shows the key beside the item.
  if (!item.accel.empty()) g_menu_item_set_attribute(entry, "accel", "s", item.accel.c_str());
  return entry;
}

}  // namespace

Result<GMenuModel*> build_app_menu(ShellState* state) {
  GtkApplication* app = state->app;
  if (!app) return Error{"menu: no application"};

  // GTK has no system-provided menus, so the shell brings the platform's usual
  // ones itself. Sections are drawn with separators between them.
  GMenu* bar = g_menu_new();
  for (const Submenu& submenu : menu_layout(kBuildPlatform)) {
    g_autoptr(GMenu) menu = g_menu_new();
    for (const MenuSection& items : submenu.sections) {
      g_autoptr(GMenu) section = g_menu_new();
      for (const MenuItem& item : items) {
        add_item_action(state, item);
        if (item.bind_accel && !item.accel.empty()) {
          std::vector<const char*> accels = {item.accel.c_str()};
          for (const std::string& more : item.more_accels) accels.push_back(more.c_str());
          accels.push_back(nullptr);
          gtk_application_set_accels_for_action(app, ("app." + action_name(item.action)).c_str(), accels.data());
        }
        g_autoptr(GMenuItem) entry = new_menu_item(item);
        g_menu_append_item(section, entry);
        // The status item's label comes from background reads, applied on the UI thread.
        if (item.action == "printer_status") g_set_object(&state->status_section, section);
      }
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    }
    g_menu_append_submenu(bar, submenu.label.c_str(), G_MENU_MODEL(menu));
  }
  return G_MENU_MODEL(bar);
}
