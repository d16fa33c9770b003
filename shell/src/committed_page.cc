/*
 * Keeps the address as data on the webview object itself, replaced at each commit, so it is freed
 * with the view and needs no separate table.
 */
#include "committed_page.h"

namespace {

const char kCommittedUriKey[] = "kassora-committed-uri";

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Setting the key again frees the previous copy.
  g_object_set_data_full(G_OBJECT(view), kCommittedUriKey, g_strdup(uri ? uri : ""), g_free);
}

}  // namespace

void track_committed_uri(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
}

std::string committed_uri(WebKitWebView* view) {
  auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kCommittedUriKey));
  return uri ? uri : "";
}
