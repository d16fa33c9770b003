#include "main_window.h"

#include <sys/resource.h>
#include <unistd.h>

#include "agent_process.h"
#include "desktop_info.h"
#include "downloads.h"
#include "identity.h"
#include "menu.h"
#include "offline.h"
#include "page_server.h"
#include "platform.h"
#include "print_failure_notices.h"
#include "printer_window.h"
#include "script_literal.h"
#include "web_context.h"
#include "window_icon.h"

namespace {

void set_default_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                             nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

Result<WebKitWebView*> create_main_window(ShellState* state, GMenuModel* menu, const std::string& script) {
  GtkWidget* window = gtk_application_window_new(state->app);
  if (!window) return Error{"cannot create the main window"};
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), menu != nullptr);

  WebKitWebView* view = create_webview(state, "main");
  // The size limits are the page's own area, menu bar excluded.
  gtk_widget_set_size_request(GTK_WIDGET(view), 900, 600);
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  register_window(state, "main", GTK_WINDOW(window), view);
  install_download_handler(webkit_web_view_get_context(view));
  webkit_web_view_load_uri(view, state->settings.app_url.c_str());
  gtk_widget_show_all(window);
  return view;
}

// The agent start-up check and the status refresher run child processes
// (pgrep, hostname, the agent, the service manager) and copy the agent: work
// that would compete with WebKit's own start-up for the processor. They start
// once the app's first page has loaded or failed, and at the latest after
// kUpkeepLatestSeconds, so a page that hangs does not hold them back.
constexpr guint kUpkeepLatestSeconds = 10;

struct PendingUpkeep {
  ShellState* state;
  WebKitWebView* view;  // weak: cleared when the main window goes first
  gulong on_load = 0;
  bool started = false;
};

void start_upkeep(PendingUpkeep* pending) {
  if (pending->started) return;
  pending->started = true;
  if (pending->view) g_signal_handler_disconnect(pending->view, pending->on_load);
  ShellState* state = pending->state;
  start_background(state->work, [state] {
    // Background upkeep must not slow down the app itself.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    agent_startup_check(state->agent);
  });
  start_status_refresher(state);
}

void first_load_cb(WebKitWebView*, WebKitLoadEvent event, gpointer pending) {
  // A failed load finishes too.
  if (event == WEBKIT_LOAD_FINISHED) start_upkeep(static_cast<PendingUpkeep*>(pending));
}

gboolean upkeep_deadline_cb(gpointer data) {
  auto* pending = static_cast<PendingUpkeep*>(data);
  start_upkeep(pending);
  if (pending->view) g_object_remove_weak_pointer(G_OBJECT(pending->view), reinterpret_cast<gpointer*>(&pending->view));
  delete pending;
  return G_SOURCE_REMOVE;
}

void defer_upkeep(ShellState* state, WebKitWebView* view) {
  auto* pending = new PendingUpkeep{state, view};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&pending->view));
  pending->on_load = g_signal_connect(view, "load-changed", G_CALLBACK(first_load_cb), pending);
  g_timeout_add_seconds(kUpkeepLatestSeconds, upkeep_deadline_cb, pending);
}

}  // namespace

Result<Done> setup_shell(ShellState* state) {
  set_default_icon();

  Result<GMenuModel*> menu = build_app_menu(state);
  if (!menu.ok()) return Error{menu.error()};
  gtk_application_set_menubar(state->app, menu.value());

  std::string script =
      desktop_info_line(kAppVersion, kPlatformName, detect_old_app()) +
      page_for_settings(embedded_page_bytes(embedded_pages(), "/inject.js").value_or(""), state->settings);
  Result<WebKitWebView*> view = create_main_window(state, menu.value(), script);
  g_object_unref(menu.value());
  if (!view.ok()) return Error{view.error()};

  install_offline_hook(state, view.value());
  defer_upkeep(state, view.value());
  start_print_failure_watch(state);
  first_run_prompt(state);
  return Done{};
}

void show_notice(WebKitWebView* view, const std::string& message) {
  if (!view) return;
  std::string script =
      "(function(){try{var d=document.createElement('div');d.textContent=" + script_string_literal(message) +
      ";d.setAttribute('role','status');d.style.cssText='position:fixed;right:16px;bottom:16px;"
      "z-index:2147483647;max-width:420px;padding:12px 16px;border-radius:12px;background:#0B1B3F;"
      "color:#F8FAFC;font-weight:600;font-size:14px;line-height:1.4;"
      "font-family:system-ui,Segoe UI,sans-serif;box-shadow:0 8px 24px rgba(0,0,0,.25);"
      "border-left:4px solid #FF6B3D';document.body.appendChild(d);"
      "setTimeout(function(){d.remove();},6000);}catch(e){}})();";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
