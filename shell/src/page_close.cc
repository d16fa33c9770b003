#include "page_close.h"

namespace {

enum { kResponseStay = 1, kResponseLeave = 2 };

// The cashier's Stay/Leave dialog of one view while it is open, kept with the view.
struct CloseAsk {
  GtkWidget* question = nullptr;
};

constexpr const char kAskKey[] = "kassora-close-ask";

CloseAsk* close_ask(WebKitWebView* view) {
  auto* ask = static_cast<CloseAsk*>(g_object_get_data(G_OBJECT(view), kAskKey));
  if (ask) return ask;
  ask = new CloseAsk;
  g_object_set_data_full(G_OBJECT(view), kAskKey, ask, [](gpointer data) { delete static_cast<CloseAsk*>(data); });
  return ask;
}

void destroy_toplevel(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_destroy(GTK_IS_WINDOW(toplevel) ? toplevel : GTK_WIDGET(view));
}

// The page let the window go (no handler, nothing to lose, or Leave).
void page_closed_cb(WebKitWebView* view, gpointer) { destroy_toplevel(view); }

gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  CloseAsk* ask = close_ask(view);
  if (ask->question) {
    gtk_window_present(GTK_WINDOW(ask->question));
    return TRUE;
  }
  // WebKit runs beforeunload and emits "close" when the page lets go (at once
  // when its web process is gone or hangs); a page that asks shows its
  // question through "script-dialog" first.
  webkit_web_view_try_close(view);
  return TRUE;
}

struct Question {
  WebKitWebView* view;
  WebKitScriptDialog* dialog;
};

void question_response_cb(GtkDialog* question, gint response, gpointer data) {
  auto* q = static_cast<Question*>(data);
  webkit_script_dialog_confirm_set_confirmed(q->dialog, response == kResponseLeave);
  gtk_widget_destroy(GTK_WIDGET(question));
}

// However the question goes (answered, or with its window), WebKit gets its
// answer; no answer means Stay.
void question_destroy_cb(GtkWidget*, gpointer data) {
  auto* q = static_cast<Question*>(data);
  close_ask(q->view)->question = nullptr;
  webkit_script_dialog_close(q->dialog);
  webkit_script_dialog_unref(q->dialog);
  g_object_unref(q->view);
  delete q;
}

gboolean script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  CloseAsk* ask = close_ask(view);
  if (ask->question) {
    // One question at a time; a second one is answered Stay.
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* question = gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               "Leave this page? Changes you made may not be saved.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s",
                                           "Yeh page chhodein? Aapke badlav save nahi honge.");
  gtk_window_set_title(GTK_WINDOW(question), "Unsaved changes");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Stay / Rukein", kResponseStay, "_Leave / Chhodein", kResponseLeave,
                         nullptr);
  // Enter and Escape keep the page: losing an invoice takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(question), kResponseStay);
  webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  auto* q = new Question{WEBKIT_WEB_VIEW(g_object_ref(view)), webkit_script_dialog_ref(dialog)};
  ask->question = question;
  g_signal_connect(question, "response", G_CALLBACK(question_response_cb), q);
  g_signal_connect(question, "destroy", G_CALLBACK(question_destroy_cb), q);
  gtk_widget_show(question);
  return TRUE;
}

}  // namespace

void watch_page_close(WebKitWebView* view) {
  g_signal_connect(view, "close", G_CALLBACK(page_closed_cb), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog_cb), nullptr);
}

void ask_page_before_close(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), view);
}

void close_all_windows(GtkApplication* app) {
  // Closing changes the list; each window decides for itself.
  GList* windows = g_list_copy_deep(
      gtk_application_get_windows(app), [](gconstpointer window, gpointer) -> gpointer {
        return g_object_ref(const_cast<gpointer>(window));
      }, nullptr);
  for (GList* l = windows; l; l = l->next) gtk_window_close(GTK_WINDOW(l->data));
  g_list_free_full(windows, g_object_unref);
}
