/*
 * One background loop reads the agent's state and makes the label; the menu itself is touched only
 * in a task queued for the UI thread. Other threads merely raise a flag that cuts the loop's pause
 * short.
 */
#include "status_refresher.h"

#include <chrono>
#include <string>

#include "status_item.h"
#include "ui_thread.h"

namespace {

constexpr const char* kStatusAction = "app.printer-status";
constexpr auto kStatusPeriod = std::chrono::seconds(30);

// GMenu items cannot be edited, so a new label means removing the item and
// inserting a new one.
void relabel_status_item(ShellState* state, const std::string& label) {
  GMenu* section = state->status_section;
  // Checked when the task runs, because end_shell_state clears the section.
  if (!section) return;
  g_autoptr(GMenuItem) item = g_menu_item_new(label.c_str(), kStatusAction);
  // The first label finds the section empty, with nothing to remove.
  if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_remove(section, 0);
  g_menu_insert_item(section, 0, item);
}

}  // namespace

void refresh_status_item(ShellState* state) {
  std::string label = status_item_label(read_status_item_facts(state->agent));
  run_on_ui_thread([state, label] { relabel_status_item(state, label); });
}

void request_status_refresh(ShellState* state) {
  raise_background_flag(state->work, &state->status_refresh_wanted);
}

void start_status_refresher(ShellState* state) {
  start_background(state->work, [state] {
    // The body runs before the first pause, so the first label does not wait 30 seconds.
    do {
      refresh_status_item(state);
    } while (pause_background(state->work, kStatusPeriod, &state->status_refresh_wanted));
  });
}
