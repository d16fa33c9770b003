/*
 * Builds a GTK search bar tied to one web view and passes what is typed in it to WebKit's find
 * controller. The bar carries its view, field and label as object data, so the callbacks need only
 * the bar pointer. Closing goes through the search mode: whichever way it is switched off, the
 * change notification runs mode_cb, which does the clean-up. The controller answers through
 * signals that set or clear the label.
 */
#include "find_bar.h"

namespace {

// These entries are plain pointers without a reference: the field and label live as the bar's
// descendants, and the view must outlive any use of the bar.
constexpr const char kViewKey[] = "kassora-find-view";
constexpr const char kEntryKey[] = "kassora-find-entry";
constexpr const char kLabelKey[] = "kassora-find-label";

// Wrapping makes a step past the last match go on from the top of the page; "Bill" also finds
// "bill".
constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

WebKitWebView* bar_view(GtkWidget* bar) { return WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(bar), kViewKey)); }
GtkEntry* bar_entry(GtkWidget* bar) { return GTK_ENTRY(g_object_get_data(G_OBJECT(bar), kEntryKey)); }
GtkLabel* bar_label(GtkWidget* bar) { return GTK_LABEL(g_object_get_data(G_OBJECT(bar), kLabelKey)); }

WebKitFindController* finder(GtkWidget* bar) { return webkit_web_view_get_find_controller(bar_view(bar)); }

void search_changed_cb(GtkSearchEntry* entry, gpointer bar) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  // A "not found" left from the previous text must not stand beside the new one while its search
  // runs.
  gtk_label_set_text(bar_label(static_cast<GtkWidget*>(bar)), "");
  if (!text || !*text) {
    // An emptied field ends the search, which also takes the old highlights off the page.
    webkit_find_controller_search_finish(finder(static_cast<GtkWidget*>(bar)));
    return;
  }
  webkit_find_controller_search(finder(static_cast<GtkWidget*>(bar)), text, kFindOptions, G_MAXUINT);
}

void next_cb(GtkWidget*, gpointer bar) { webkit_find_controller_search_next(finder(static_cast<GtkWidget*>(bar))); }
void previous_cb(GtkWidget*, gpointer bar) {
  webkit_find_controller_search_previous(finder(static_cast<GtkWidget*>(bar)));
}
void stop_cb(GtkWidget*, gpointer bar) { close_find_bar(static_cast<GtkWidget*>(bar)); }

void found_cb(WebKitFindController*, guint, gpointer bar) { gtk_label_set_text(bar_label(static_cast<GtkWidget*>(bar)), ""); }
void not_found_cb(WebKitFindController*, gpointer bar) {
  gtk_label_set_text(bar_label(static_cast<GtkWidget*>(bar)), "Not found / Nahi mila");
}

// However the bar is closed (Escape, its close button), the page gets its
// highlights cleared and the keyboard back.
void mode_cb(GObject* bar, GParamSpec*, gpointer) {
  // The notification comes on opening too; only closing needs the clean-up.
  if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return;
  webkit_find_controller_search_finish(finder(GTK_WIDGET(bar)));
  gtk_label_set_text(bar_label(GTK_WIDGET(bar)), "");
  GtkWidget* view = GTK_WIDGET(bar_view(GTK_WIDGET(bar)));
  gtk_window_set_focus(GTK_WINDOW(gtk_widget_get_toplevel(view)), view);
}

}  // namespace

GtkWidget* new_find_bar(WebKitWebView* view) {
  GtkWidget* bar = gtk_search_bar_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Find in page / Page mein dhundhein");
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
  GtkWidget* label = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar), row);
  // Needed because the field sits inside a box and is not the bar's direct child.
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
  g_object_set_data(G_OBJECT(bar), kViewKey, view);
  g_object_set_data(G_OBJECT(bar), kEntryKey, entry);
  g_object_set_data(G_OBJECT(bar), kLabelKey, label);
  g_signal_connect(entry, "search-changed", G_CALLBACK(search_changed_cb), bar);
  g_signal_connect(entry, "activate", G_CALLBACK(next_cb), bar);
  g_signal_connect(entry, "next-match", G_CALLBACK(next_cb), bar);
  g_signal_connect(entry, "previous-match", G_CALLBACK(previous_cb), bar);
  g_signal_connect(entry, "stop-search", G_CALLBACK(stop_cb), bar);
  g_signal_connect(bar, "notify::search-mode-enabled", G_CALLBACK(mode_cb), nullptr);
  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  // The controller belongs to the view, which can outlast the bar; tying the handlers to the bar
  // drops them when it is finalized.
  g_signal_connect_object(controller, "found-text", G_CALLBACK(found_cb), bar, G_CONNECT_DEFAULT);
  g_signal_connect_object(controller, "failed-to-find-text", G_CALLBACK(not_found_cb), bar, G_CONNECT_DEFAULT);
  return bar;
}

void open_find_bar(GtkWidget* bar) {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(bar_entry(bar)));
  gtk_editable_select_region(GTK_EDITABLE(bar_entry(bar)), 0, -1);
}

bool close_find_bar(GtkWidget* bar) {
  // Checked before the switch, so the result tells whether this call closed the bar.
  if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return false;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), FALSE);
  return true;
}
