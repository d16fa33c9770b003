/*
 * Settles a webview's permission requests by refusing, by reusing a kept answer, or by asking in
 * an info bar. The request handler names the permission and the asking origin first, and only a
 * request that no rule or kept answer settles gets a bar. An open bar and its request share one
 * heap-allocated record. Clicking a button, committing another page and losing the window all end
 * in the bar's destroy handler, which releases that record. Kept notification answers are also
 * handed to the web context as lists of allowed and denied origins.
 */
#include "permission_requests.h"

#include <string>

#include "committed_page.h"
#include "main_trace.h"
#include "permission_rule.h"
#include "url.h"

namespace {

// Positive ids stay clear of GTK's predefined responses, which are all negative.
enum { kResponseAllow = 1, kResponseDeny = 2 };

// The permission a request asks for as the settings name it; "" for those the
// toolkit decides itself (clipboard, pointer lock, ...).
std::string permission_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Tested before camera and microphone, so a display request is named "screen" whatever the two
    // device checks would say.
    if (webkit_user_media_permission_is_for_display_device(media)) return "screen";
    const bool camera = webkit_user_media_permission_is_for_video_device(media);
    const bool microphone = webkit_user_media_permission_is_for_audio_device(media);
    if (camera && microphone) return "camera-microphone";
    return camera ? "camera" : "microphone";
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "devices";
  return "";
}

// A question shown in a bar until the cashier answers or the page goes.
struct Question {
  // Holds its own references to the view and the request, because the answer comes after the
  // signal handler that created it has returned. The bar's destroy handler frees it.
  ShellState* state;
  WebKitWebView* view;
  WebKitPermissionRequest* request;  // owned
  std::string permission, origin;
  GtkWidget* bar;
  gulong load_handler = 0;
  bool answered = false;
};

// The first answer wins. After a click on Allow, destroying the bar calls this again with false,
// and the flag keeps that from denying the request too.
void answer(Question* q, bool allowed) {
  if (q->answered) return;
  q->answered = true;
  if (allowed)
    webkit_permission_request_allow(q->request);
  else
    webkit_permission_request_deny(q->request);
}

// Only the two buttons store an answer. Any other response just destroys the bar, so the request
// is denied this time and the origin can be asked about again.
void bar_response_cb(GtkInfoBar*, gint response, gpointer data) {
  auto* q = static_cast<Question*>(data);
  if (response == kResponseAllow || response == kResponseDeny) {
    const bool allowed = response == kResponseAllow;
    q->state->user.permissions[q->permission][q->origin] = allowed;
    save_user_settings(q->state->user);
    trace_main_view(q->state->settings, "permission " + q->permission + " " + q->origin + " " +
                                            (allowed ? "allowed" : "denied") + " by the cashier");
    answer(q, allowed);
  }
  // Runs bar_destroy_cb, which deletes `q`; nothing may use it after this line.
  gtk_widget_destroy(q->bar);
}

// Another page in the window: the question was that page's, and goes with it.
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* q = static_cast<Question*>(data);
  // Waits for the commit because until then the old page is still the one shown; a load that fails
  // earlier leaves its question open.
  if (event == WEBKIT_LOAD_COMMITTED) gtk_widget_destroy(q->bar);
}

// However the bar goes, an unanswered request is refused (and not kept).
void bar_destroy_cb(GtkWidget*, gpointer data) {
  auto* q = static_cast<Question*>(data);
  answer(q, false);
  // The view can outlive the bar, so a handler left connected would run on the deleted record at
  // the next load. It goes before the view's reference is dropped.
  g_signal_handler_disconnect(q->view, q->load_handler);
  g_object_unref(q->request);
  g_object_unref(q->view);
  delete q;
}

void ask(ShellState* state, WebKitWebView* view, GtkBox* bars, WebKitPermissionRequest* request,
         const std::string& permission, const std::string& origin) {
  auto* q = new Question{state, WEBKIT_WEB_VIEW(g_object_ref(view)), WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                         permission, origin, gtk_info_bar_new()};
  GtkInfoBar* bar = GTK_INFO_BAR(q->bar);
  gtk_info_bar_set_message_type(bar, GTK_MESSAGE_QUESTION);
  std::optional<ParsedUrl> url = parse_url(origin);
  // Shows just the host when the origin parses with one, otherwise the whole origin text.
  GtkWidget* label = gtk_label_new(permission_question(permission, url && url->host ? *url->host : origin).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)), label);
  gtk_info_bar_add_button(bar, "_Deny / Nahi", kResponseDeny);
  gtk_info_bar_add_button(bar, "_Allow / Haan", kResponseAllow);
  g_signal_connect(bar, "response", G_CALLBACK(bar_response_cb), q);
  g_signal_connect(bar, "destroy", G_CALLBACK(bar_destroy_cb), q);
  q->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), q);
  gtk_box_pack_start(bars, q->bar, FALSE, FALSE, 0);
  // Packing appends the bar at the end of the box; moving it to position 0 puts the newest
  // question above everything already there.
  gtk_box_reorder_child(bars, q->bar, 0);
  gtk_widget_show_all(q->bar);
  trace_main_view(state->settings, "permission " + permission + " " + origin + " asked");
}

struct Handler {
  ShellState* state;
  GtkBox* bars;
};

gboolean permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* handler = static_cast<Handler*>(data);
  ShellState* state = handler->state;
  const std::string permission = permission_of(request);
  if (permission.empty()) return FALSE;
  // WebKit does not say which frame asks: the request speaks for the page
  // the window shows (frames of other sites are refused by WebKit itself
  // unless the page lets them in).
  std::optional<std::string> origin = asking_origin(committed_uri(view), state->settings);
  // Logs the reason and denies at once, storing nothing. Its TRUE result tells WebKit that the
  // request has been handled.
  auto refuse = [&](const std::string& why) {
    trace_main_view(state->settings, "permission " + permission + " " + (origin ? *origin : committed_uri(view)) +
                                         " refused (" + why + ")");
    webkit_permission_request_deny(request);
    return TRUE;
  };
  if (!origin) return refuse("not an app page");
  if (permission == "screen") return refuse("screen sharing");
  if (permission == "devices") {
    // Naming the cameras and microphones follows the answer about using them.
    for (const char* media : {"camera", "microphone", "camera-microphone"}) {
      // A missing answer counts like a denial here. With camera denied and microphone allowed, the
      // second pass allows the request.
      if (kept_permission(state->user, media, *origin).value_or(false)) {
        webkit_permission_request_allow(request);
        return TRUE;
      }
    }
    return refuse("no camera or microphone allowed");
  }
  // Tests whether an answer exists, not what it is: a kept denial also enters this branch and is
  // refused without a new question.
  if (std::optional<bool> kept = kept_permission(state->user, permission, *origin)) {
    trace_main_view(state->settings, "permission " + permission + " " + *origin + (*kept ? " allowed" : " denied") +
                                         " as kept");
    if (*kept)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }
  ask(state, view, handler->bars, request, permission, *origin);
  return TRUE;
}

// Builds the list of origins whose kept notification answer equals `allowed`. A null result is
// simply an empty GList, and the caller frees the list and its origins.
GList* security_origins(const ShellState* state, bool allowed) {
  GList* origins = nullptr;
  auto answers = state->user.permissions.find("notifications");
  if (answers == state->user.permissions.end()) return nullptr;
  for (const auto& [origin, answer] : answers->second) {
    if (answer == allowed) origins = g_list_prepend(origins, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  return origins;
}

void initialize_notification_permissions_cb(WebKitWebContext* context, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  GList* allowed = security_origins(state, true);
  GList* denied = security_origins(state, false);
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

void handle_permission_requests(ShellState* state, WebKitWebView* view, GtkBox* bars) {
  auto* handler = new Handler{state, bars};
  // The closure's destroy notify deletes the handler record when the signal is disconnected or the
  // view goes. The state and the box are only borrowed and must outlive the connection.
  g_signal_connect_data(view, "permission-request", G_CALLBACK(permission_request_cb), handler,
                        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, G_CONNECT_DEFAULT);
}

void provide_notification_permissions(ShellState* state, WebKitWebContext* context) {
  // The answers are read when the signal fires, not here, so those given since startup are
  // included.
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(initialize_notification_permissions_cb),
                   state);
}
