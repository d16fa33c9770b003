#include "offline.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "load_failure.h"
#include "navigation_policy.h"
#include "settings.h"
#include "shell.h"

// The reachability table works on plain numbers; keep them GLib's.
static_assert(kGioErrorTimedOut == G_IO_ERROR_TIMED_OUT);
static_assert(kGioErrorHostNotFound == G_IO_ERROR_HOST_NOT_FOUND);
static_assert(kGioErrorPartialInput == G_IO_ERROR_PARTIAL_INPUT);
static_assert(kGioErrorHostUnreachable == G_IO_ERROR_HOST_UNREACHABLE);
static_assert(kGioErrorNetworkUnreachable == G_IO_ERROR_NETWORK_UNREACHABLE);
static_assert(kGioErrorConnectionRefused == G_IO_ERROR_CONNECTION_REFUSED);
static_assert(kGioErrorBrokenPipe == G_IO_ERROR_BROKEN_PIPE);
static_assert(kGioErrorNotConnected == G_IO_ERROR_NOT_CONNECTED);
static_assert(kResolverErrorNotFound == G_RESOLVER_ERROR_NOT_FOUND);
static_assert(kResolverErrorTemporaryFailure == G_RESOLVER_ERROR_TEMPORARY_FAILURE);

namespace {

// Set once by install_offline_hook; the hook acts for this view only.
WebKitWebView* hooked_view = nullptr;
guint watchdog_source = 0;
bool load_timed_out = false;  // the watchdog stopped the current load

// WebKit has no time limit of its own: a server that accepts the connection
// and never answers would leave the window blank forever. 60 s is the usual
// request time limit of the platform's URL loading.
constexpr guint kLoadTimeoutMs = 60000;

bool is_loopback_build() {
  auto url = parse_url(shell_settings().app_url);
  return url && url->host && (*url->host == "127.0.0.1" || *url->host == "localhost");
}

// Tests shorten the watchdog with KASSORA_LOAD_TIMEOUT_MS; only a build that
// talks to a loopback app honours it, the release build always waits 60 s.
guint load_timeout_ms() {
  static const guint timeout = [] {
    const char* text = std::getenv("KASSORA_LOAD_TIMEOUT_MS");
    if (!text || !is_loopback_build()) return kLoadTimeoutMs;
    long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<guint>(value) : kLoadTimeoutMs;
  }();
  return timeout;
}

// GUI tests follow the main window through these lines (loopback build only,
// KASSORA_TRACE_MAIN_LOADS set): "main view: <event> <uri>".
void trace_load(const char* event, const char* uri) {
  static const bool enabled = std::getenv("KASSORA_TRACE_MAIN_LOADS") && is_loopback_build();
  if (enabled) std::fprintf(stderr, "main view: %s %s\n", event, uri ? uri : "");
}

std::string offline_page_url() { return std::string(kEmbeddedOrigin) + "/offline.html"; }

bool is_embedded_uri(const char* uri) {
  if (!uri) return false;
  auto url = parse_url(uri);
  return url && is_embedded_page(*url);
}

// Only a page that the window shows itself (the app, the payment gateway) can
// mean the app is unreachable; an outside page belongs to the system opener.
bool is_in_window_page(const char* uri) {
  auto url = parse_url(uri ? uri : "");
  return url && !is_embedded_page(*url) && decide_navigation(*url, shell_settings()) == NavigationDecision::Stay;
}

bool is_outside_page(const char* uri) {
  auto url = parse_url(uri ? uri : "");
  return url && decide_navigation(*url, shell_settings()) == NavigationDecision::OpenExternal;
}

// Navigates the main window to the offline page, after the current signal
// handler has returned (the toolkit is in the middle of a load).
void show_offline_page() {
  run_on_ui_thread([] {
    if (WebKitWebView* view = find_webview("main")) {
      webkit_web_view_load_uri(view, offline_page_url().c_str());
    }
  });
}

void stop_watchdog() {
  if (watchdog_source) {
    g_source_remove(watchdog_source);
    watchdog_source = 0;
  }
}

gboolean watchdog_cb(gpointer) {
  watchdog_source = 0;
  // Still loading and nothing committed: the request timed out. Stopping the
  // load reports a cancellation that names the address that was loading (the
  // view itself may still show the previous page's); load_failed_cb decides
  // from that.
  if (hooked_view && webkit_web_view_is_loading(hooked_view)) {
    load_timed_out = true;
    webkit_web_view_stop_loading(hooked_view);
  }
  return G_SOURCE_REMOVE;
}

// The load that the watchdog stopped: the app (or the payment gateway) not
// answering means offline; a page outside the app that the top frame was sent
// to belongs to the system opener, and says nothing about the app. The
// shell's own pages never wait on the network.
bool handle_timed_out_load(const char* failing_uri) {
  load_timed_out = false;
  if (is_outside_page(failing_uri)) {
    open_external(failing_uri);
    return true;
  }
  if (!is_in_window_page(failing_uri)) return false;
  show_offline_page();
  return true;
}

// At "started" the view may still report the previous page's address (for
// navigations the page starts itself), so the address is checked when the
// watchdog fires.
void start_watchdog() {
  stop_watchdog();
  watchdog_source = g_timeout_add(load_timeout_ms(), watchdog_cb, nullptr);
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (view != hooked_view) return;
  static const char* const kEventNames[] = {"started", "redirected", "committed", "finished"};
  trace_load(kEventNames[event], webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_STARTED) {
    load_timed_out = false;
    start_watchdog();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    load_timed_out = false;
    stop_watchdog();
  }
}

gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, const char* failing_uri,
                        GError* error, gpointer) {
  if (view != hooked_view || !error) return FALSE;
  if (load_timed_out && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    trace_load("failed, timed out:", failing_uri);
    return handle_timed_out_load(failing_uri);
  }
  // A cancellation may belong to a load that a newer one replaced; the newer
  // load keeps its watchdog.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) stop_watchdog();
  LoadFailure failure;
  const char* domain = g_quark_to_string(error->domain);
  failure.domain = domain ? domain : "";
  failure.code = error->code;
  failure.provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  failure.embedded_page = is_embedded_uri(failing_uri);
  const bool offline = leads_to_offline_page(failure);
  trace_load(offline ? "failed, offline page:" : "failed:",
             (std::string(failure.domain) + " " + std::to_string(error->code) + " " + (failing_uri ? failing_uri : ""))
                 .c_str());
  if (!offline) return FALSE;
  show_offline_page();
  return TRUE;  // no toolkit error page: the offline page follows at once
}

const char* termination_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
  }
  return "ended";
}

// The window's web process died and left a frozen picture: load the app again
// (the offline page follows if it cannot be reached). A page that kills its
// web process at once would do so forever, so after a few quick restarts the
// offline page is shown instead; it tries the app again on its own timer.
void web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (view != hooked_view) return;
  auto* recent = static_cast<std::deque<int64_t>*>(g_object_get_data(G_OBJECT(view), "kassora-restarts"));
  if (!recent) {
    recent = new std::deque<int64_t>();
    g_object_set_data_full(G_OBJECT(view), "kassora-restarts", recent,
                           [](gpointer data) { delete static_cast<std::deque<int64_t>*>(data); });
  }
  const bool restart = may_restart_renderer(recent, g_get_monotonic_time() / 1000);
  std::fprintf(stderr, "main window: the web process %s; %s\n", termination_name(reason),
               restart ? "loading the app again" : "showing the offline page");
  stop_watchdog();
  webkit_web_view_load_uri(view, restart ? shell_settings().app_url.c_str() : offline_page_url().c_str());
}

}  // namespace

void install_offline_hook(WebKitWebView* main_view) {
  if (!main_view || hooked_view) return;
  hooked_view = main_view;
  g_object_add_weak_pointer(G_OBJECT(main_view), reinterpret_cast<gpointer*>(&hooked_view));
  g_signal_connect(main_view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
  g_signal_connect(main_view, "load-failed", G_CALLBACK(load_failed_cb), nullptr);
  g_signal_connect(main_view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), nullptr);
}
