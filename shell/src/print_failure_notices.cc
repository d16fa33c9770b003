#include "print_failure_notices.h"

#include <chrono>
#include <string>
#include <vector>

#include "file_text.h"
#include "menu.h"
#include "printer_reports.h"
#include "printer_window.h"
#include "web_context.h"

namespace {

// How often the status file is read: a failed receipt should reach the cashier
// while the customer is still at the till.
constexpr auto kWatchPeriod = std::chrono::seconds(2);

// A notification names its action by a D-Bus-safe name (no "_"), so it gets
// an action of its own that opens printer setup, as the menu item does.
constexpr const char* kOpenSetupName = "open-printer-setup";
constexpr const char* kOpenSetupAction = "app.open-printer-setup";

void add_open_setup_action(ShellState* state) {
  GtkApplication* app = state->app;
  if (g_action_map_lookup_action(G_ACTION_MAP(app), kOpenSetupName)) return;
  g_autoptr(GSimpleAction) action = g_simple_action_new(kOpenSetupName, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer state) {
                     open_printer_window(static_cast<ShellState*>(state));
                   }),
                   state);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

std::vector<PrinterReport> read_reports(const AgentPaths& paths) {
  return parse_printer_reports(read_file_or_empty(status_file_path(paths.config)));
}

std::vector<std::string> jobs_of(const std::vector<PrinterReport>& reports) {
  std::vector<std::string> jobs;
  for (const PrinterReport& r : reports) jobs.push_back(std::to_string(r.job_id) + " " + r.time);
  return jobs;
}

// One notification per printer: a newer failure on it replaces the older one.
// Clicking it opens printer setup.
void notify_failure(GtkApplication* app, const PrinterReport& report) {
  TextPair cause = outcome_text(report);
  std::string printer = report.name.empty() ? report.address : report.name;
  std::string body = printer + ": " + cause.english + " / " + cause.hindi;
  g_autoptr(GNotification) notification = g_notification_new("Print failed / Print nahi hua");
  g_notification_set_body(notification, body.c_str());
  g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_HIGH);
  g_notification_set_default_action(notification, kOpenSetupAction);
  std::string id = "print-failed " + report.type + " " + report.address;
  g_application_send_notification(G_APPLICATION(app), id.c_str(), notification);
}

void watch(ShellState* state) {
  // Failures from before the shell started were the agent's news then; only
  // the ones that happen from now on are raised.
  std::vector<PrinterReport> known = read_reports(state->agent);
  while (pause_background(state->work, kWatchPeriod)) {
    std::vector<PrinterReport> now = read_reports(state->agent);
    std::vector<PrinterReport> fresh = new_failures(known, now);
    bool changed = jobs_of(known) != jobs_of(now);
    known = std::move(now);
    for (const PrinterReport& failure : fresh) {
      run_on_ui_thread([state, failure] { notify_failure(state->app, failure); });
    }
    // A job ended: the agent runs, and a problem may have come or gone.
    if (changed) refresh_status_item(state);
  }
}

}  // namespace

void start_print_failure_watch(ShellState* state) {
  add_open_setup_action(state);
  start_background(state->work, [state] { watch(state); });
}
