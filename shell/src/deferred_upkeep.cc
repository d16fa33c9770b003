/*
 * Starts the agent check and the status refresher once, when the first load finishes or the timer
 * fires, whichever is earlier. Both routes go through start_upkeep, where the started flag turns
 * the second call into nothing. The timer runs even after an early start, because it alone frees
 * the shared PendingUpkeep.
 */
#include "deferred_upkeep.h"

#include "agent_process.h"
#include "platform.h"
#include "status_refresher.h"

namespace {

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
  // A handler left connected would use the record after the timer has deleted it.
  if (pending->view) g_signal_handler_disconnect(pending->view, pending->on_load);
  ShellState* state = pending->state;
  start_background(state->work, [state] {
    // Background upkeep must not slow down the app itself.
    lower_thread_priority();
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
  // GLib holds the address of this field, so a view destroyed after the delete would write null
  // into freed memory.
  if (pending->view) g_object_remove_weak_pointer(G_OBJECT(pending->view), reinterpret_cast<gpointer*>(&pending->view));
  delete pending;
  return G_SOURCE_REMOVE;
}

}  // namespace

void defer_upkeep(ShellState* state, WebKitWebView* view) {
  auto* pending = new PendingUpkeep{state, view};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&pending->view));
  pending->on_load = g_signal_connect(view, "load-changed", G_CALLBACK(first_load_cb), pending);
  g_timeout_add_seconds(kUpkeepLatestSeconds, upkeep_deadline_cb, pending);
}
