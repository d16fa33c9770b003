#include "print_failure_notices.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "desktop_notifications.h"
#include "failure_notices.h"
#include "file_text.h"
#include "plain_text.h"
#include "printer_reports.h"
#include "printer_window.h"
#include "server_connection.h"
#include "status_refresher.h"
#include "ui_thread.h"

namespace {

// How often the status file is read: a failed receipt should reach the cashier
// while the customer is still at the till.
constexpr auto kWatchPeriod = std::chrono::seconds(2);

// A notification names its action by a D-Bus-safe name (no "_"), so it gets
// an action of its own that opens printer setup, as the menu item does.
constexpr const char* kOpenSetupName = "open-printer-setup";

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

// The status file's entries, then the receipts the printers hold; none when
// it cannot be read. A file the shell
// refuses (a FIFO, a device, a huge one) is logged once, not at every read.
// `connection` gets how the agent stands with the server.
std::vector<PrinterReport> read_reports(const AgentPaths& paths, std::string* last_refusal,
                                        ServerConnection* connection) {
  std::string path = status_file_path(paths.config);
  Result<std::string> text = read_whole_file(path);
  *connection = {};
  if (is_refused_file(text)) {
    if (*last_refusal != text.error()) std::fprintf(stderr, "status file %s skipped: %s\n", path.c_str(), text.error().c_str());
    *last_refusal = text.error();
    return {};
  }
  last_refusal->clear();
  if (!text.ok()) return {};
  *connection = parse_server_connection(text.value());
  std::vector<PrinterReport> reports = parse_printer_reports(text.value());
  for (PrinterReport& held : parse_held_receipts(text.value())) reports.push_back(std::move(held));
  return reports;
}

std::vector<std::string> jobs_of(const std::vector<PrinterReport>& reports) {
  std::vector<std::string> jobs;
  for (const PrinterReport& r : reports) jobs.push_back(std::to_string(r.job_id) + " " + r.time);
  return jobs;
}

// One notification per spell of the agent not being able to use the server
// (a state and since when), whether it began before the shell started or
// after: no receipt prints meanwhile, and the cashier must know.
std::optional<Notice> connection_notice(const ServerConnection& connection, std::string* raised) {
  std::optional<ConnectionProblem> problem = connection_problem(connection);
  std::string spell = problem ? connection.state + " " + connection.since : "";
  if (spell == *raised) return std::nullopt;
  *raised = spell;
  if (!problem) return std::nullopt;
  return Notice{"server-connection", "Printing stopped / Print ruka hua",
                escape_markup(problem_sentence(*problem).english + "\n" + problem_sentence(*problem).hindi)};
}

void watch(ShellState* state) {
  std::string refusal, raised;
  NoticeBoard board;
  ServerConnection connection;
  // Failures from before the shell started were the agent's news then; only
  // the ones that happen from now on are raised.
  std::vector<PrinterReport> known = read_reports(state->agent, &refusal, &connection);
  notice_board_start(board, known);
  bool first = true;
  while (first || pause_background(state->work, kWatchPeriod)) {
    // Whatever a damaged file holds, the watch goes on.
    try {
      std::vector<PrinterReport> now = first ? known : read_reports(state->agent, &refusal, &connection);
      first = false;
      notice_board_read(board, now);
      bool changed = jobs_of(known) != jobs_of(now);
      known = std::move(now);
      std::string before = raised;
      if (std::optional<Notice> notice = connection_notice(connection, &raised)) {
        run_on_ui_thread([state, notice = std::move(*notice)] { send_desktop_notification(state, notice); });
      }
      changed = changed || raised != before;
      for (Notice& notice : notice_board_due(board, std::chrono::steady_clock::now())) {
        run_on_ui_thread([state, notice = std::move(notice)] { send_desktop_notification(state, notice); });
      }
      // A job ended: the agent runs, and a problem may have come or gone.
      if (changed) refresh_status_item(state);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "print failure watch: %s\n", e.what());
    }
  }
}

}  // namespace

void start_print_failure_watch(ShellState* state) {
  add_open_setup_action(state);
  start_background(state->work, [state] { watch(state); });
}
