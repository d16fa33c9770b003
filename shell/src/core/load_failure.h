#pragma once
// Which failed loads of the main window mean "the web app cannot be reached",
// the only failures that bring the offline page. The toolkit reports network
// failures as GIO and resolver errors; this module takes the error's domain
// name and code as plain values so it stays free of GLib.

#include <cstdint>
#include <deque>
#include <string_view>

/// Error domains by their quark names (g_quark_to_string of the GError domain).
inline constexpr std::string_view kGioErrorDomain = "g-io-error-quark";
inline constexpr std::string_view kResolverErrorDomain = "g-resolver-error-quark";

/// GIO and resolver codes used below; offline.cc checks them against GLib's enums.
inline constexpr int kGioErrorTimedOut = 24;
inline constexpr int kGioErrorHostNotFound = 28;
inline constexpr int kGioErrorPartialInput = 34;
inline constexpr int kGioErrorHostUnreachable = 37;
inline constexpr int kGioErrorNetworkUnreachable = 38;
inline constexpr int kGioErrorConnectionRefused = 39;
inline constexpr int kGioErrorBrokenPipe = 44;  // also "connection closed", "reset by peer"
inline constexpr int kGioErrorNotConnected = 45;
inline constexpr int kResolverErrorNotFound = 0;
inline constexpr int kResolverErrorTemporaryFailure = 1;

/// Why the web app could not be reached. Roaming switched off and "data not
/// allowed" have no counterpart in GIO, so no error maps to them here.
enum class OfflineReason {
  none,  // not a reachability failure: no offline page
  timed_out,
  host_not_found,
  cannot_connect,
  connection_lost,
  dns_failed,
  not_connected,
};

/// The reason for an error of the given domain and code, or `none` for every
/// other error (cancelled loads, policy decisions, TLS, unknown codes).
OfflineReason offline_reason(std::string_view domain, int code);

/// A failed load of the main window's top frame, as far as the decision needs it.
struct LoadFailure {
  std::string_view domain;
  int code = 0;
  bool provisional = false;     // failed before the page began to arrive
  bool embedded_page = false;   // the failing address is one of the shell's own pages
};

/// True when the failure should bring the offline page: a provisional failure
/// of a web address whose error names a reachability failure. An embedded page
/// never does, so the offline page itself cannot start a loop.
bool leads_to_offline_page(const LoadFailure& failure);

/// A dead web process leaves the main window frozen; the window loads the app
/// again, at most this many times within kRendererRestartWindowMs.
inline constexpr size_t kMaxRendererRestarts = 3;
inline constexpr int64_t kRendererRestartWindowMs = 60000;

/// Whether the window may load the app again after its web process died at
/// `now_ms`, given the times of the earlier restarts in `recent` (oldest
/// first). Records the restart when it is allowed; when it is not, the page
/// kills the web process as soon as it loads, and the offline page is shown.
bool may_restart_renderer(std::deque<int64_t>* recent, int64_t now_ms);
