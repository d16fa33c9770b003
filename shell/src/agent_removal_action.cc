#include "agent_removal_action.h"

#include <string>

#include "agent_removal.h"
#include "page_notice.h"
#include "status_refresher.h"
#include "ui_thread.h"
#include "window_registry.h"

void confirm_agent_removal(ShellState* state) {
  GtkWindow* parent = gtk_application_get_active_window(state->app);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             removal_question().c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Remove print agent - Tillwise");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel / Rehne dein", GTK_RESPONSE_CANCEL, "Remove / Hata dein",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter or a stray click keeps the agent: removing it is the deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* state = static_cast<ShellState*>(data);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Removal stops processes, talks to the server and deletes files: off the UI thread.
                     if (response == GTK_RESPONSE_ACCEPT) start_background(state->work, [state] { remove_agent(state); });
                   }),
                   state);
  gtk_widget_show_all(dialog);
}

void remove_agent(ShellState* state) {
  // While the pairing is still there, so the server stops queuing invoices for this PC.
  std::string stopped = auto_print_notice(stop_station_auto_print(state->agent));
  std::string removed = removal_notice(remove_agent_files(state->agent));
  std::string message = stopped.empty() ? removed : removed + "\n" + stopped;
  refresh_status_item(state);
  // Without a main window the outcome is shown nowhere.
  run_on_ui_thread([state, message] {
    if (WebKitWebView* view = find_webview(state, "main")) show_notice(view, message);
  });
}
