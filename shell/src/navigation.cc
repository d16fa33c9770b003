#include "navigation.h"

#include <cstdio>
#include <string>

#include "navigation_policy.h"
#include "page_close.h"
#include "page_scripts.h"

namespace {

NavigationDecision decide(const ShellSettings& settings, const char* uri) {
  std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
  return url ? decide_navigation(*url, settings) : NavigationDecision::Refuse;
}

const char* action_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

const char* decision_uri(WebKitPolicyDecision* decision) {
  return action_uri(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
}

NavigationDecision new_window_decision(const ShellSettings& settings, const char* uri) {
  std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
  return url ? decide_new_window(*url, settings) : NavigationDecision::Refuse;
}

// Links the top document follows. A script in the shell's private world of the
// top frame reports each click on a link before WebKit asks about the
// navigation (both travel in order on one connection), so a navigation that
// matches the last click is the top frame's, known at once: it is handed over
// without a request to the outside host and without stopping the page's own
// requests, as starting a navigation would. Frames get no such script.
constexpr const char kClickWorld[] = "kassora-navigation";
constexpr const char kClickHandler[] = "kassoraTopClick";
constexpr const char kClickKey[] = "kassora-top-click";
constexpr gint64 kClickValidUs = 2 * G_USEC_PER_SEC;

const char kClickScript[] = R"JS((function () {
  var handler = window.webkit.messageHandlers.kassoraTopClick;
  document.addEventListener('click', function (event) {
    for (var node = event.target; node; node = node.parentNode) {
      if (node.tagName && node.tagName.toUpperCase() === 'A' && node.href) {
        handler.postMessage(String(node.href));
        return;
      }
    }
  }, true);
})();
)JS";

struct TopClick {
  std::string uri;
  gint64 at = 0;
};

gboolean top_click_cb(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  if (!jsc_value_is_string(value)) return TRUE;
  g_autofree char* uri = jsc_value_to_string(value);
  g_object_set_data_full(G_OBJECT(ucm), kClickKey, new TopClick{uri, g_get_monotonic_time()},
                         [](gpointer data) { delete static_cast<TopClick*>(data); });
  return TRUE;  // no value: the relay's message settles empty
}

void watch_top_clicks(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  std::string signal = std::string("script-message-with-reply-received::") + kClickHandler;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(top_click_cb), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kClickHandler, kClickWorld)) {
    std::fprintf(stderr, "navigation: cannot register the click handler\n");
    return;
  }
  add_page_script(ucm, kClickScript, kClickWorld);
}

// True once when the top document's last link click, just now, was to `uri`.
bool followed_top_click(WebKitWebView* view, const char* uri) {
  auto* click = static_cast<TopClick*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), kClickKey));
  if (!click || !uri || click->uri != uri || g_get_monotonic_time() - click->at > kClickValidUs) return false;
  click->uri.clear();
  return true;
}

// Which frame a navigation is for: WebKitGTK's navigation actions do not say
// (no frame, no usable frame name, no Sec-Fetch headers; a Referer is dropped
// on the way from an https page to tel: or upi:). So an action that would
// leave the app is handed over at once when it follows the top document's
// link click (above); any other is let through, and the load itself shows
// whether it is the top frame's:
// - a web page outside the app: its response says whether it is the main
//   frame's (below); a top-frame load that fails before any response is
//   handed over by main_load_failed_cb, and one whose host never answers by
//   the offline watchdog;
// - a scheme of another application (tel:, upi:, ...) cannot be shown, and
//   WebKit reports that as a failed load for the top frame only
//   (main_load_failed_cb hands it over).
// A frame's own navigation reports neither: it loads in the frame, or fails
// there silently, and nothing is handed over. The cost, for the top frame's
// scripted navigations only: an outside page is requested once before it goes
// to the system opener, and starting the navigation stops the page's requests
// in flight, as any navigation does.
gboolean main_decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  const ShellSettings& settings = static_cast<ShellState*>(data)->settings;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    NavigationDecision verdict = decide(settings, uri);
    if (verdict == NavigationDecision::Stay) return FALSE;  // downloads and the default take it from here
    if (verdict == NavigationDecision::OpenExternal) open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const char* uri = decision_uri(decision);
  NavigationDecision verdict =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? new_window_decision(settings, uri) : decide(settings, uri);
  switch (verdict) {
    case NavigationDecision::Stay:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::OpenExternal:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !followed_top_click(view, uri)) {
        webkit_policy_decision_use(decision);  // decided once the load shows its frame (above)
        break;
      }
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        open_external(uri);
        webkit_policy_decision_ignore(decision);
        break;
      }
      // A new window may be asked for by any frame; only a user's click
      // (not a frame's script) reaches the system opener.
      if (webkit_navigation_action_is_user_gesture(
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision))))
        open_external(uri);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// Only the top frame's failed loads arrive here. Its navigation to another
// application's scheme fails (or is cancelled when the page moves on before
// WebKit has given up on it): either way the page asked for it. A top-frame
// load of an outside page fails here before its response; a cancelled one
// goes on to the offline hook, whose watchdog may have stopped it.
gboolean main_load_failed_cb(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
  std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
  const ShellSettings& settings = static_cast<ShellState*>(data)->settings;
  if (!url || decide_navigation(*url, settings) != NavigationDecision::OpenExternal) return FALSE;
  const bool web_page = url->scheme == "http" || url->scheme == "https";
  if (web_page && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    open_external(uri);
  return TRUE;
}

void attach_main_rule(ShellState* state, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(main_decide_policy_cb), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(main_load_failed_cb), state);
}

void popup_ready_to_show_cb(WebKitWebView* view, gpointer data) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  ask_page_before_close(GTK_WINDOW(window), view);
  if (GtkApplication* app = static_cast<ShellState*>(data)->app) gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_widget_show_all(window);
}

// window.open() arrives here without a new-window decision, so the rule is applied again.
GtkWidget* main_create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const char* uri = action_uri(action);
  switch (new_window_decision(state->settings, uri)) {
    case NavigationDecision::Stay: {
      // The popup shares the opener's content manager, so its bridge calls
      // are checked as the main window's (which may call nothing).
      auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
      attach_main_rule(state, popup);
      g_signal_connect(popup, "create", G_CALLBACK(main_create_cb), state);
      g_signal_connect(popup, "ready-to-show", G_CALLBACK(popup_ready_to_show_cb), state);
      watch_page_close(popup);
      return GTK_WIDGET(popup);
    }
    case NavigationDecision::OpenExternal:
      if (webkit_navigation_action_is_user_gesture(action)) open_external(uri);
      return nullptr;
    case NavigationDecision::Refuse:
      return nullptr;
  }
  return nullptr;
}

gboolean printer_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_embedded_uri(decision_uri(decision)))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* printer_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void launched_cb(GObject*, GAsyncResult* result, gpointer data) {
  char* scheme = static_cast<char*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::fprintf(stderr, "open external %s: %s\n", scheme, error->message);
    g_error_free(error);
  }
  g_free(scheme);
}

}  // namespace

void attach_navigation_policy(ShellState* state, WebKitWebView* view, const char* label) {
  if (g_strcmp0(label, "main") == 0) {
    watch_top_clicks(view);  // popups share the view's content manager, and with it the script
    attach_main_rule(state, view);
    g_signal_connect(view, "create", G_CALLBACK(main_create_cb), state);
  } else {
    // Every other window shows the shell's own pages only and opens nothing.
    g_signal_connect(view, "decide-policy", G_CALLBACK(printer_decide_policy_cb), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(printer_create_cb), nullptr);
  }
}

bool is_embedded_uri(const char* uri) {
  std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
  return url && is_embedded_page(*url);
}

void open_external(const std::string& uri) {
  std::optional<ParsedUrl> url = parse_url(uri);
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, launched_cb,
                                          g_strdup(url ? url->scheme.c_str() : ""));
  if (context) g_object_unref(context);
}
