/*
 * Turns menu ids, keys, the wheel and the mouse's side buttons into actions on the main window's
 * webview. add_browser_controls connects the handlers and hangs the find bar and the shell state
 * on the window as object data, where the key handler and run_view_action pick them up again. Zoom
 * changes go through set_zoom, which also saves them. Full screen is tracked by a flag on the
 * window, shared by the toggle, Escape and the window-state handler.
 */
#include "view_actions.h"

#include <cmath>

#include "find_bar.h"
#include "window_registry.h"
#include "zoom_steps.h"

namespace {

constexpr const char kFindBarKey[] = "kassora-find-bar";
constexpr const char kStateKey[] = "kassora-shell-state";
constexpr const char kFullScreenKey[] = "kassora-full-screen";  // F11 made the window full screen

// Mouse buttons 8 and 9 are the side buttons, back and forward.
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

// The level is applied to the view every time, but the file is written only when the kept level
// changes, so a repeated reset costs no disk write.
void set_zoom(ShellState* state, WebKitWebView* view, double level) {
  webkit_web_view_set_zoom_level(view, level);
  if (state->user.zoom_level == level) return;
  state->user.zoom_level = level;
  save_user_settings(state->user);
}

// The flag is object data, null for off. It records what was asked for here rather than the
// window's real state, which the window manager changes later.
void toggle_full_screen(GtkWindow* window) {
  const bool on = !g_object_get_data(G_OBJECT(window), kFullScreenKey);
  g_object_set_data(G_OBJECT(window), kFullScreenKey, GINT_TO_POINTER(on));
  if (on)
    gtk_window_fullscreen(window);
  else
    gtk_window_unfullscreen(window);
}

// Ctrl+wheel zooms, a step per notch; a touchpad's smooth scrolling adds up to notches.
gboolean scroll_cb(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
  // Without Ctrl the event goes on to the page as plain scrolling. With it, even a part of a notch
  // is swallowed, so the page does not scroll while zooming.
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* state = static_cast<ShellState*>(data);
  auto* view = WEBKIT_WEB_VIEW(widget);
  double steps = 0;
  if (event->direction == GDK_SCROLL_UP) steps = -1;
  if (event->direction == GDK_SCROLL_DOWN) steps = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) {
    // Deltas of 0.4, 0.4 and 0.4 add up to 1.2: the first two only accumulate, the third zooms out
    // one step and the remainder is dropped. Only the sign of the sum counts afterwards, so one
    // large delta is also a single step. Negative means up, which zooms in.
    state->zoom_scroll += event->delta_y;
    if (std::fabs(state->zoom_scroll) < 1) return TRUE;
    steps = state->zoom_scroll;
    state->zoom_scroll = 0;
  }
  const double level = webkit_web_view_get_zoom_level(view);
  if (steps < 0) set_zoom(state, view, zoom_step_in(level));
  if (steps > 0) set_zoom(state, view, zoom_step_out(level));
  return TRUE;
}

gboolean button_cb(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // GDK reports a double click as two plain presses plus an extra double-press event. Skipping the
  // extra one keeps it at one page per press.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  if (event->button == kBackButton) {
    webkit_web_view_go_back(view);
    return TRUE;
  }
  if (event->button == kForwardButton) {
    webkit_web_view_go_forward(view);
    return TRUE;
  }
  return FALSE;
}

// Escape leaves find, then full screen; otherwise it is the page's key.
// Ctrl+= zooms in as Ctrl+plus does (the same key without Shift), which an
// application accelerator on that key does not match.
gboolean key_cb(GtkWidget* window, GdkEventKey* event, gpointer bar) {
  // The mask leaves out Caps Lock and Num Lock, which would otherwise spoil the exact comparison
  // with Ctrl. The state comes from the window because the handler's user data is already the find
  // bar.
  if (event->keyval == GDK_KEY_equal && (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK) {
    run_view_action(static_cast<ShellState*>(g_object_get_data(G_OBJECT(window), kStateKey)), "zoom_in");
    return TRUE;
  }
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (close_find_bar(static_cast<GtkWidget*>(bar))) return TRUE;
  if (g_object_get_data(G_OBJECT(window), kFullScreenKey)) {
    toggle_full_screen(GTK_WINDOW(window));
    return TRUE;
  }
  return FALSE;
}

// Full screen left another way (the window manager's own key): Escape is the page's again.
gboolean window_state_cb(GtkWidget* window, GdkEventWindowState* event, gpointer) {
  // The changed mask matters: a focus or maximize event arriving before the window manager has
  // granted full screen would otherwise clear the flag too early.
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
    g_object_set_data(G_OBJECT(window), kFullScreenKey, nullptr);
  return FALSE;
}

}  // namespace

GtkWidget* add_browser_controls(ShellState* state, GtkWindow* window, WebKitWebView* view) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = new_find_bar(view);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  // The window only borrows these two pointers, with no destroy function, so the state must
  // outlive the window's handlers.
  g_object_set_data(G_OBJECT(window), kFindBarKey, bar);
  g_object_set_data(G_OBJECT(window), kStateKey, state);
  // Set directly instead of through set_zoom, since this level is already the kept one.
  webkit_web_view_set_zoom_level(view, state->user.zoom_level);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "scroll-event", G_CALLBACK(scroll_cb), state);
  g_signal_connect(view, "button-press-event", G_CALLBACK(button_cb), nullptr);
  // Connected on the window, so it sees a key before the focused page does; returning TRUE keeps
  // the key from the page.
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_cb), bar);
  g_signal_connect(window, "window-state-event", G_CALLBACK(window_state_cb), nullptr);
  return box;
}

// The result tells whether the id is known, not whether anything happened: "zoom_in" before the
// main window is registered does nothing and still returns true.
bool run_view_action(ShellState* state, std::string_view id) {
  GtkWindow* window = find_window(state, "main");
  WebKitWebView* view = find_webview(state, "main");
  const bool known = id == "zoom_in" || id == "zoom_out" || id == "zoom_reset" || id == "go_back" ||
                     id == "go_forward" || id == "reload_page" || id == "find" || id == "full_screen";
  if (!known || !window || !view) return known;
  const double level = webkit_web_view_get_zoom_level(view);
  if (id == "zoom_in") set_zoom(state, view, zoom_step_in(level));
  if (id == "zoom_out") set_zoom(state, view, zoom_step_out(level));
  if (id == "zoom_reset") set_zoom(state, view, 1.0);
  if (id == "go_back") webkit_web_view_go_back(view);
  if (id == "go_forward") webkit_web_view_go_forward(view);
  if (id == "reload_page") webkit_web_view_reload(view);
  if (id == "find") open_find_bar(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kFindBarKey)));
  if (id == "full_screen") toggle_full_screen(window);
  return true;
}
