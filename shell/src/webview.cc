/*
 * Creates the view on the shared context with a content manager of its own, then adds page
 * tracking, the bridge and the navigation rule before the caller gets the view and can load a
 * page.
 */
#include "webview.h"

#include "committed_page.h"
#include "navigation.h"
#include "web_context.h"

WebKitWebView* create_webview(ShellState* state, const char* label, BridgeServices services) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_web_context(state),
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);  // the view holds it
  track_committed_uri(view);
  install_bridge(state, ucm, view, label, std::move(services));
  attach_navigation_policy(state, view, label);
  return view;
}
