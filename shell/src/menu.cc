#include "menu.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "agent_runner.h"
#include "identity.h"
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

// Appends `items` ({label, action} pairs) as one section of `menu`.
void append_section(GMenu* menu, std::initializer_list<std::pair<const char*, const char*>> items) {
  g_autoptr(GMenu) section = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(section, label, action);
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
}

void append_submenu(GMenu* bar, const char* label, GMenu* submenu) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(submenu));
}

}  // namespace

GMenuModel* build_app_menu(GtkApplication* app, std::string* error) {
  if (!app) {
    if (error) *error = "menu: no application";
    return nullptr;
  }

  // The platform's usual menus. GTK has no system-provided ones, so the shell
  // brings the common items itself.
  add_standard_action(app, "quit", G_CALLBACK(quit_cb));
  add_standard_action(app, "close_window", G_CALLBACK(close_window_cb));
  add_standard_action(app, "minimize", G_CALLBACK(minimize_cb));
  for (const char* name : {"edit_undo", "edit_redo", "edit_cut", "edit_copy", "edit_paste", "edit_select_all"}) {
    add_standard_action(app, name, G_CALLBACK(editing_cb));
  }

  add_action(app, "reload", true, G_CALLBACK(menu_action_cb));
  add_action(app, "version", false, G_CALLBACK(menu_action_cb));
  add_action(app, "printer_setup", true, G_CALLBACK(menu_action_cb));
  add_action(app, "printer_status", false, G_CALLBACK(menu_action_cb));
  add_action(app, "printer_remove", true, G_CALLBACK(menu_action_cb));
  const char* reload_accels[] = {"<Primary>r", nullptr};  // CmdOrCtrl+R
  gtk_application_set_accels_for_action(app, "app.reload", reload_accels);

  GMenu* bar = g_menu_new();

  g_autoptr(GMenu) file = g_menu_new();
  append_section(file, {{"Close Window", "app.close_window"}});
  append_section(file, {{"Quit", "app.quit"}});
  append_submenu(bar, "File", file);

  g_autoptr(GMenu) edit = g_menu_new();
  append_section(edit, {{"Undo", "app.edit_undo"}, {"Redo", "app.edit_redo"}});
  append_section(edit, {{"Cut", "app.edit_cut"}, {"Copy", "app.edit_copy"}, {"Paste", "app.edit_paste"},
                        {"Select All", "app.edit_select_all"}});
  append_submenu(bar, "Edit", edit);

  g_autoptr(GMenu) window = g_menu_new();
  append_section(window, {{"Minimize", "app.minimize"}});
  append_submenu(bar, "Window", window);

  // Sections are drawn with separators between them.
  g_autoptr(GMenu) tillwise = g_menu_new();
  append_section(tillwise, {{"Reload Tillwise", "app.reload"}});
  const std::string version_label = std::string("Tillwise Desktop v") + kAppVersion;
  append_section(tillwise, {{version_label.c_str(), "app.version"}});
  append_submenu(bar, "Tillwise", tillwise);

  g_autoptr(GMenu) printer = g_menu_new();
  append_section(printer, {{"Printer setup...", "app.printer_setup"}});
  GMenu* status = g_menu_new();
  g_menu_append(status, "Printer: checking...", kStatusAction);
  g_menu_append_section(printer, nullptr, G_MENU_MODEL(status));
  append_section(printer, {{"Remove print agent", "app.printer_remove"}});
  append_submenu(bar, "Printer", printer);

  // The status item is shared state: labels come from the refresher thread and
  // from printer commands, and are applied on the UI thread.
  status_section = status;  // kept for the life of the process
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
