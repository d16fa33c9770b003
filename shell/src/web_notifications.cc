/*
 * Forwards a webview's notifications to the desktop through GApplication and carries the click and
 * the close back. One string id, built from WebKit's number, ties the parts together: it names the
 * desktop notification, travels as the action's target and keys state->web_notifications. That map
 * holds a reference to a shown notification until its closed signal, so a later click can still
 * reach the page's object.
 */
#include "web_notifications.h"

#include <string>

#include "main_window.h"

namespace {

// A notification names its action by a D-Bus-safe name; the target is the
// desktop notification's id.
constexpr const char kClickedName[] = "web-notification-clicked";

std::string desktop_id(WebKitNotification* notification) {
  return "web-" + std::to_string(webkit_notification_get_id(notification));
}

// Gives back the reference show_notification_cb took; the map entry goes first, so no entry points
// to a freed object.
void closed_cb(WebKitNotification* notification, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const std::string id = desktop_id(notification);
  g_application_withdraw_notification(G_APPLICATION(state->app), id.c_str());
  auto shown = state->web_notifications.find(id);
  if (shown == state->web_notifications.end()) return;
  state->web_notifications.erase(shown);
  g_object_unref(notification);
}

void clicked_cb(GSimpleAction*, GVariant* target, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  auto shown = state->web_notifications.find(g_variant_get_string(target, nullptr));
  present_main_window(state);
  if (shown != state->web_notifications.end()) webkit_notification_clicked(shown->second);
}

gboolean show_notification_cb(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const std::string id = desktop_id(notification);
  g_autoptr(GNotification) desktop = g_notification_new(webkit_notification_get_title(notification));
  const char* body = webkit_notification_get_body(notification);
  if (body && *body) g_notification_set_body(desktop, body);
  g_notification_set_default_action_and_target(desktop, (std::string("app.") + kClickedName).c_str(), "s",
                                               id.c_str());
  g_application_send_notification(G_APPLICATION(state->app), id.c_str(), desktop);
  // A known id replaces the desktop's entry but keeps its first reference and handler, since
  // closed_cb releases one reference per id.
  if (!state->web_notifications.count(id)) {
    state->web_notifications[id] = WEBKIT_NOTIFICATION(g_object_ref(notification));
    g_signal_connect(notification, "closed", G_CALLBACK(closed_cb), state);
  }
  return TRUE;
}

}  // namespace

void show_web_notifications_on_desktop(ShellState* state, WebKitWebView* view) {
  // The action belongs to the application, not to a view, so later views share its one handler.
  if (!g_action_map_lookup_action(G_ACTION_MAP(state->app), kClickedName)) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(kClickedName, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(clicked_cb), state);
    g_action_map_add_action(G_ACTION_MAP(state->app), G_ACTION(action));
  }
  g_signal_connect(view, "show-notification", G_CALLBACK(show_notification_cb), state);
}
