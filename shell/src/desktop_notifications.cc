#include "desktop_notifications.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>

#include "identity.h"
#include "printer_window.h"

namespace {

// GNotification: the notification service of the platform (macOS), and the
// fallback where the application has no session bus.
void send_through_gio(GtkApplication* app, const Notice& notice) {
  g_autoptr(GNotification) notification = g_notification_new(notice.title.c_str());
  g_notification_set_body(notification, notice.body.c_str());
  g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_URGENT);
  g_notification_set_default_action(notification, kOpenSetupAction);
  g_application_send_notification(G_APPLICATION(app), notice.id.c_str(), notification);
}

#ifndef __APPLE__
// On Linux the desktop's notification service is asked directly: GLib's
// freedesktop backend sends expire-timeout -1 ("the server's default"), which
// servers such as notification-daemon time out after a few seconds. A
// notification the cashier has not seen must stay: timeout 0 is "never".
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Sent {
  ShellState* state;
  std::string group;
};

// A click ("default" action) on one of ours opens printer setup.
void action_invoked_cb(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                       gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  if (std::string(action) != "default") return;
  for (const auto& [group, shown] : state->notification_ids)
    if (shown == id) {
      open_printer_window(state);
      return;
    }
}

void notify_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    std::fprintf(stderr, "notification not shown: %s\n", error ? error->message : "no reply");
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  sent->state->notification_ids[sent->group] = id;
}

bool send_through_bus(ShellState* state, const Notice& notice) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(state->app));
  if (!bus) return false;
  if (!state->notification_clicks)
    state->notification_clicks = g_dbus_connection_signal_subscribe(
        bus, kService, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, action_invoked_cb, state,
        nullptr);
  auto shown = state->notification_ids.find(notice.id);
  guint32 replaces = shown == state->notification_ids.end() ? 0 : shown->second;
  const char* actions[] = {"default", "Open printer setup", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));  // critical
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify",
                         g_variant_new("(susss^asa{sv}i)", kProductName, replaces, kAppId, notice.title.c_str(),
                                       notice.body.c_str(), actions, &hints, 0),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, notify_done_cb,
                         new Sent{state, notice.id});
  return true;
}
#endif

}  // namespace

void send_desktop_notification(ShellState* state, const Notice& notice) {
#ifndef __APPLE__
  if (send_through_bus(state, notice)) return;
#endif
  send_through_gio(state->app, notice);
}
