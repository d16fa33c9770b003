/*
 * Keeps the label map in step with the windows' lives: registering also connects a destroy handler
 * that erases the entry.
 */
#include "window_registry.h"

namespace {

void window_destroy_cb(GtkWidget* window, gpointer data) {
  auto& windows = static_cast<ShellState*>(data)->windows;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    // Matched by window, not label, so a replaced window's end leaves its successor's entry alone.
    if (GTK_WIDGET(it->second.window) == window) {
      windows.erase(it);
      return;
    }
  }
}

}  // namespace

void register_window(ShellState* state, const char* label, GtkWindow* window, WebKitWebView* view) {
  state->windows[label] = WindowEntry{window, view};
  // Registering the same window again must not leave two handlers connected.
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
