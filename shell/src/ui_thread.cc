/*
 * Queues a heap copy of the function as a one-shot GLib idle source, whose destroy callback
 * deletes the copy after the run.
 */
#include "ui_thread.h"

#include <glib.h>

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
