/*
 * Collects the toolkit versions, the bridge key as a secret and the recent warnings, and passes
 * them with the agent's paths to the report writer. The menu's entry runs this as background work
 * and sends only the resulting text back to the UI thread.
 */
#include "support_report_action.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "downloads.h"
#include "page_notice.h"
#include "support_report.h"
#include "ui_thread.h"
#include "window_registry.h"

Result<std::string> save_support_report(ShellState* state) {
  std::optional<std::string> folder = downloads_folder();
  if (!folder) return Error{"Cannot find the Downloads folder."};
  g_mkdir_with_parents(folder->c_str(), 0755);
  SupportFacts facts;
  facts.versions = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                   std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                   "\nGTK " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) +
                   "." + std::to_string(gtk_get_micro_version()) + "\n";
  // Each bridge call carries this key, so the report code is told of it as a secret.
  facts.secrets = {state->bridge_key};
  facts.recent_warnings = recent_warning_lines(state->warnings);
  return write_support_report(gather_support_files(state->agent, facts), *folder);
}

void save_support_report_from_menu(ShellState* state) {
  start_background(state->work, [state] {
    Result<std::string> saved = save_support_report(state);
    std::string message = saved.ok() ? "Support report saved: " + saved.value() : "Support report not saved: " + saved.error();
    // The message is captured by copy, as this job may have ended when the notice is shown.
    run_on_ui_thread([state, message] {
      if (WebKitWebView* view = find_webview(state, "main")) show_notice(view, message);
    });
  });
}
