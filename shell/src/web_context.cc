#include "web_context.h"

#include <libsoup/soup.h>

#include "bridge.h"
#include "identity.h"
#include "navigation.h"
#include "page_server.h"

namespace {

const char kCommittedUriKey[] = "kassora-committed-uri";

void uri_scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  PageResponse page = serve_page(webkit_uri_scheme_request_get_uri(request), kEmbeddedOrigin, embedded_pages());
  if (page.status == 200) page.body = page_for_settings(std::move(page.body), state->settings);
  GBytes* body = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, page.status, nullptr);
  webkit_uri_scheme_response_set_content_type(
      response, page.content_type.empty() ? "text/plain" : page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

std::string data_dir(const char* sub) {
  return std::string(g_get_user_data_dir()) + "/" + kAppId + "/" + sub;
}

// The bridge trusts only the origin of a committed page: the view's URI moves
// to a provisional address while the old document still runs.
void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  g_object_set_data_full(G_OBJECT(view), kCommittedUriKey, g_strdup(uri ? uri : ""), g_free);
}

void window_destroy_cb(GtkWidget* window, gpointer data) {
  auto& windows = static_cast<ShellState*>(data)->windows;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (GTK_WIDGET(it->second.window) == window) {
      windows.erase(it);
      return;
    }
  }
}

WebKitWebContext* new_web_context(ShellState* state) {
  std::string data = data_dir("web");
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + kAppId + "/web";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  // Keep the web app's login across launches.
  std::string cookies = data + "/cookies.sqlite";
  g_mkdir_with_parents(data.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_register_uri_scheme(ctx, kEmbeddedScheme, uri_scheme_request_cb, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kEmbeddedScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kEmbeddedScheme);
  // Web content can then neither frame nor link to the shell's own pages.
  webkit_security_manager_register_uri_scheme_as_local(security, kEmbeddedScheme);
  return ctx;
}

}  // namespace

WebKitWebContext* shell_web_context(ShellState* state) {
  if (!state->web_context) state->web_context = new_web_context(state);
  return state->web_context;
}

WebKitWebView* create_webview(ShellState* state, const char* label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_web_context(state),
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);  // the view holds it
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
  install_bridge(state, ucm, view, label);
  attach_navigation_policy(state, view, label);
  return view;
}

std::string committed_uri(WebKitWebView* view) {
  auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kCommittedUriKey));
  return uri ? uri : "";
}

void register_window(ShellState* state, const char* label, GtkWindow* window, WebKitWebView* view) {
  state->windows[label] = WindowEntry{window, view};
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(window_destroy_cb), state);
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), state);
}

GtkWindow* find_window(ShellState* state, const char* label) {
  auto it = state->windows.find(label);
  return it == state->windows.end() ? nullptr : it->second.window;
}

WebKitWebView* find_webview(ShellState* state, const char* label) {
  auto it = state->windows.find(label);
  return it == state->windows.end() ? nullptr : it->second.view;
}

void run_on_ui_thread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
