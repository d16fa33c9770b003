/*
 * Assembles the main window around one web view and starts the app in it. The view gets its
 * script, browser controls, permission and notification handling and close check first, then is
 * registered as "main", and only then loads the app's address. That registration is what
 * present_main_window relies on to find the window later.
 */
#include "main_window.h"

#include <string>

#include "desktop_info.h"
#include "downloads.h"
#include "identity.h"
#include "page_close.h"
#include "page_scripts.h"
#include "page_server.h"
#include "permission_requests.h"
#include "platform.h"
#include "view_actions.h"
#include "web_notifications.h"
#include "webview.h"
#include "window_icon.h"
#include "window_registry.h"

namespace {

void set_default_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                             nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  // GTK keeps its own reference to the default icon, so this one is dropped.
  g_object_unref(icon);
}

// The desktop facts, then the app's helper script with this run's settings.
std::string app_page_script(const ShellState* state) {
  // The facts line comes first, so it has run when the helper script starts; a missing script
  // counts as empty text.
  return desktop_info_line(kAppVersion, kPlatformName, detect_old_app()) +
         page_for_settings(embedded_page_bytes(embedded_pages(), "/inject.js").value_or(""), state->settings);
}

}  // namespace

void present_main_window(ShellState* state) {
  GtkWindow* window = find_window(state, "main");
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

Result<WebKitWebView*> open_main_window(ShellState* state, GMenuModel* menu) {
  set_default_icon();
  GtkWidget* window = gtk_application_window_new(state->app);
  if (!window) return Error{"cannot create the main window"};
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), menu != nullptr);

  WebKitWebView* view = create_webview(state, "main");
  // The size limits are the page's own area, menu bar excluded.
  gtk_widget_set_size_request(GTK_WIDGET(view), 900, 600);
  // Added before the load below, so the first page already gets it.
  add_page_script(webkit_web_view_get_user_content_manager(view), app_page_script(state), nullptr);
  GtkWidget* content = add_browser_controls(state, GTK_WINDOW(window), view);
  gtk_container_add(GTK_CONTAINER(window), content);
  handle_permission_requests(state, view, GTK_BOX(content));
  show_web_notifications_on_desktop(state, view);
  // A half-entered invoice is not thrown away by closing the window.
  watch_page_close(view);
  ask_page_before_close(GTK_WINDOW(window), view);
  register_window(state, "main", GTK_WINDOW(window), view);
  install_download_handler(webkit_web_view_get_context(view));
  // Started last, once the handlers and the registration are in place; the call returns at once
  // and the page loads later, from the event loop.
  webkit_web_view_load_uri(view, state->settings.app_url.c_str());
  gtk_widget_show_all(window);
  return view;
}
