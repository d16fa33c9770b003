#include "menu.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "agent_runner.h"
#include "help_windows.h"
#include "identity.h"
#include "menu_layout.h"
#include "printer_window.h"
#include "removal.h"
#include "settings.h"
#include "shell.h"
#include "status_label.h"

namespace {

// The one-item section that holds the printer status item. GMenu items cannot
// be edited, so a new label means removing the item and inserting a new one.
// Written once while the menu is built, then used on the UI thread only.
GMenu* status_section = nullptr;

constexpr const char* kStatusAction = "app.printer_status";

void relabel_status_item(const std::string& label) {
  if (!status_section) return;
  g_autoptr(GMenuItem) item = g_menu_item_new(label.c_str(), kStatusAction);
  if (g_menu_model_get_n_items(G_MENU_MODEL(status_section)) > 0) g_menu_remove(status_section, 0);
  g_menu_insert_item(status_section, 0, item);
}

void handle_menu_item(std::string_view id) {
  if (id == "reload") {
    // Back to the app's start, whatever page the window shows (a deep page,
    // the offline page, the payment gateway).
    if (WebKitWebView* view = find_webview("main")) {
      webkit_web_view_load_uri(view, shell_settings().app_url.c_str());
    }
  } else if (id == "printer_setup") {
    if (GtkApplication* app = shell_application()) open_printer_window(app);
  } else if (id == "printer_remove") {
    // Removal stops processes and deletes files: keep it off the UI thread.
    std::thread(remove_agent).detach();
  }
  // The version and status items are disabled; any other id does nothing.
}

void menu_action_cb(GSimpleAction* action, GVariant*, gpointer) {
  handle_menu_item(g_action_get_name(G_ACTION(action)));
}

void add_action(GtkApplication* app, const char* name, bool enabled, GCallback activate) {
  g_autoptr(GSimpleAction) action = g_simple_action_new(name, nullptr);
  g_simple_action_set_enabled(action, enabled);
  g_signal_connect(action, "activate", activate, nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

// Standard items that act on whatever window has the focus.
void quit_cb(GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }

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
  std::string_view name = g_action_get_name(G_ACTION(action));
  for (const auto& entry : kCommands) {
    if (name == entry.action) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), entry.command);
  }
}

void add_standard_action(GtkApplication* app, const char* name, GCallback activate) {
  // The application frame may already provide one of these; keep its own.
  if (g_action_map_lookup_action(G_ACTION_MAP(app), name)) return;
  g_autoptr(GSimpleAction) action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", activate, app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

void shortcuts_cb(GSimpleAction*, GVariant*, gpointer app) {
  show_shortcuts_window(GTK_APPLICATION(app), menu_layout(kBuildPlatform));
}

void about_cb(GSimpleAction*, GVariant*, gpointer app) { show_about_window(GTK_APPLICATION(app)); }

// The actions behind the items, by name. The shell's own items go to the menu
// handler; the standard ones act on the focused window.
void add_item_action(GtkApplication* app, const MenuItem& item) {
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
  add_action(app, item.action.c_str(), item.enabled, G_CALLBACK(menu_action_cb));
}

GMenuItem* new_menu_item(const MenuItem& item) {
  std::string action = "app." + item.action;
  GMenuItem* entry = g_menu_item_new(item.label.c_str(), action.c_str());
  // The menu shows the key beside the item.
  if (!item.accel.empty()) g_menu_item_set_attribute(entry, "accel", "s", item.accel.c_str());
  return entry;
}

}  // namespace

GMenuModel* build_app_menu(GtkApplication* app, std::string* error) {
  if (!app) {
    if (error) *error = "menu: no application";
    return nullptr;
  }

  // GTK has no system-provided menus, so the shell brings the platform's usual
  // ones itself. Sections are drawn with separators between them.
  GMenu* bar = g_menu_new();
  for (const Submenu& submenu : menu_layout(kBuildPlatform)) {
    g_autoptr(GMenu) menu = g_menu_new();
    for (const MenuSection& items : submenu.sections) {
      GMenu* section = g_menu_new();
      for (const MenuItem& item : items) {
        add_item_action(app, item);
        if (item.bind_accel && !item.accel.empty()) {
          const char* accels[] = {item.accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(app, ("app." + item.action).c_str(), accels);
        }
        g_autoptr(GMenuItem) entry = new_menu_item(item);
        g_menu_append_item(section, entry);
        // The status item is shared state: labels come from the refresher
        // thread and from printer commands, and are applied on the UI thread.
        if (item.action == "printer_status") status_section = section;
      }
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      if (section != status_section) g_object_unref(section);  // the status section is kept for the process
    }
    g_menu_append_submenu(bar, submenu.label.c_str(), G_MENU_MODEL(menu));
  }
  set_status_label_sink([](const std::string& label) {
    run_on_ui_thread([label] { relabel_status_item(label); });
  });
  return G_MENU_MODEL(bar);
}

void start_status_refresher() {
  std::thread([] {
    for (;;) {
      refresh_status_label();
      std::this_thread::sleep_for(std::chrono::seconds(30));
    }
  }).detach();
}
