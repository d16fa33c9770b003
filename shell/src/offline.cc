#include "offline.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "identity.h"
#include "load_failure.h"
#include "navigation.h"
#include "navigation_policy.h"
#include "network_errors.h"
#include "ui_thread.h"
#include "window_registry.h"

namespace {

// The hook's state, kept with the view it watches (its signals' user data).
struct OfflineHook {
  ShellState* state;
  WebKitWebView* view;
  guint watchdog_source = 0;
  bool load_timed_out = false;  // the watchdog stopped the current load
  std::deque<int64_t> restarts;  // times of the recent web process restarts
};

// WebKit has no time limit of its own: a server that accepts the connection
// and never answers would leave the window blank forever. 60 s is the usual
// request time limit of the platform's URL loading.
constexpr guint kLoadTimeoutMs = 60000;

bool is_loopback_build(const ShellSettings& settings) {
  auto url = parse_url(settings.app_url);
  return url && url->host && (*url->host == "127.0.0.1" || *url->host == "localhost");
}

// Tests shorten the watchdog with KASSORA_LOAD_TIMEOUT_MS; only a build that
// talks to a loopback app honours it, the release build always waits 60 s.
guint load_timeout_ms(const ShellSettings& settings) {
  const char* text = std::getenv("KASSORA_LOAD_TIMEOUT_MS");
  if (!text || !is_loopback_build(settings)) return kLoadTimeoutMs;
  long value = std::strtol(text, nullptr, 10);
  return value > 0 ? static_cast<guint>(value) : kLoadTimeoutMs;
}

// GUI tests follow the main window through these lines (loopback build only,
// KASSORA_TRACE_MAIN_LOADS set): "main view: <event> <uri>".
void trace_load(const OfflineHook* hook, const char* event, const char* uri) {
  if (std::getenv("KASSORA_TRACE_MAIN_LOADS") && is_loopback_build(hook->state->settings))
    std::fprintf(stderr, "main view: %s %s\n", event, uri ? uri : "");
}

std::string offline_page_url() { return std::string(kEmbeddedOrigin) + "/offline.html"; }

// Only a page that the window shows itself (the app, the payment gateway) can
// mean the app is unreachable; an outside page belongs to the system opener.
bool is_in_window_page(const ShellSettings& settings, const char* uri) {
  auto url = parse_url(uri ? uri : "");
  return url && !is_embedded_page(*url) && decide_navigation(*url, settings) == NavigationDecision::Stay;
}

bool is_outside_page(const ShellSettings& settings, const char* uri) {
  auto url = parse_url(uri ? uri : "");
  return url && decide_navigation(*url, settings) == NavigationDecision::OpenExternal;
}

// The offline page for what the system's network monitor says: a PC
// without a network gets the page that says so; with the network up, the
// Tillwise server is what does not answer ("?reason=server"), and the page
// must not send the cashier to check a cable that is fine.
std::string offline_page_for_now() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  bool network = monitor && g_network_monitor_get_network_available(monitor);
  return offline_page_url() + (network ? "?reason=server" : "");
}

// Navigates the main window to the offline page, after the current signal
// handler has returned (the toolkit is in the middle of a load).
void show_offline_page(ShellState* state) {
  run_on_ui_thread([state] {
    if (WebKitWebView* view = find_webview(state, "main")) {
      webkit_web_view_load_uri(view, offline_page_for_now().c_str());
    }
  });
}

void stop_watchdog(OfflineHook* hook) {
  if (hook->watchdog_source) {
    g_source_remove(hook->watchdog_source);
    hook->watchdog_source = 0;
  }
}

gboolean watchdog_cb(gpointer data) {
  auto* hook = static_cast<OfflineHook*>(data);
  hook->watchdog_source = 0;
  // Still loading and nothing committed: the request timed out. Stopping the
  // load reports a cancellation that names the address that was loading (the
  // view itself may still show the previous page's); load_failed_cb decides
  // from that.
  if (webkit_web_view_is_loading(hook->view)) {
    hook->load_timed_out = true;
    webkit_web_view_stop_loading(hook->view);
  }
  return G_SOURCE_REMOVE;
}

// The load that the watchdog stopped: the app (or the payment gateway) not
// answering means offline; a page outside the app that the top frame was sent
// to belongs to the system opener, and says nothing about the app. The
// shell's own pages never wait on the network.
bool handle_timed_out_load(OfflineHook* hook, const char* failing_uri) {
  hook->load_timed_out = false;
  const ShellSettings& settings = hook->state->settings;
  if (is_outside_page(settings, failing_uri)) {
    open_external(failing_uri);
    return true;
  }
  if (!is_in_window_page(settings, failing_uri)) return false;
  show_offline_page(hook->state);
  return true;
}

// At "started" the view may still report the previous page's address (for
// navigations the page starts itself), so the address is checked when the
// watchdog fires.
void start_watchdog(OfflineHook* hook) {
  stop_watchdog(hook);
  hook->watchdog_source = g_timeout_add(load_timeout_ms(hook->state->settings), watchdog_cb, hook);
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* hook = static_cast<OfflineHook*>(data);
  static const char* const kEventNames[] = {"started", "redirected", "committed", "finished"};
  trace_load(hook, kEventNames[event], webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_STARTED) {
    hook->load_timed_out = false;
    start_watchdog(hook);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    hook->load_timed_out = false;
    stop_watchdog(hook);
  }
}

gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent event, const char* failing_uri, GError* error,
                        gpointer data) {
  auto* hook = static_cast<OfflineHook*>(data);
  if (!error) return FALSE;
  if (hook->load_timed_out && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    trace_load(hook, "failed, timed out:", failing_uri);
    return handle_timed_out_load(hook, failing_uri);
  }
  // A cancellation may belong to a load that a newer one replaced; the newer
  // load keeps its watchdog.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) stop_watchdog(hook);
  LoadFailure failure;
  failure.reason = offline_reason(error);
  failure.provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  failure.embedded_page = is_embedded_uri(failing_uri);
  const bool offline = leads_to_offline_page(failure);
  const char* domain = g_quark_to_string(error->domain);
  trace_load(hook, offline ? "failed, offline page:" : "failed:",
             (std::string(domain ? domain : "") + " " + std::to_string(error->code) + " " +
              (failing_uri ? failing_uri : ""))
                 .c_str());
  if (!offline) return FALSE;
  show_offline_page(hook->state);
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
// offline page says the page stopped working (the network is not to blame)
// and waits for Reload.
void web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* hook = static_cast<OfflineHook*>(data);
  const bool restart = may_restart_renderer(&hook->restarts, g_get_monotonic_time() / 1000);
  std::fprintf(stderr, "main window: the web process %s; %s\n", termination_name(reason),
               restart ? "loading the app again" : "showing that the page stopped working");
  stop_watchdog(hook);
  const std::string stopped_page = offline_page_url() + "?reason=crashed";
  webkit_web_view_load_uri(view, restart ? hook->state->settings.app_url.c_str() : stopped_page.c_str());
}

constexpr const char kHookKey[] = "kassora-offline-hook";

}  // namespace

void install_offline_hook(ShellState* state, WebKitWebView* main_view) {
  if (!main_view || g_object_get_data(G_OBJECT(main_view), kHookKey)) return;
  auto* hook = new OfflineHook{state, main_view, 0, false, {}};
  // The view owns its hook: a watchdog still pending goes with it.
  g_object_set_data_full(G_OBJECT(main_view), kHookKey, hook, [](gpointer data) {
    auto* hook = static_cast<OfflineHook*>(data);
    stop_watchdog(hook);
    delete hook;
  });
  g_signal_connect(main_view, "load-changed", G_CALLBACK(load_changed_cb), hook);
  g_signal_connect(main_view, "load-failed", G_CALLBACK(load_failed_cb), hook);
  g_signal_connect(main_view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), hook);
}
