#pragma once
// Which failed loads of the main window mean "the web app cannot be reached",
// the only failures that bring the offline page, and how often a dead web
// process is restarted. The toolkit's errors are read into an OfflineReason at
// the seam (network_errors.h); this module takes plain values.

#include <cstddef>
#include <cstdint>
#include <deque>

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

/// A failed load of the main window's top frame, as far as the decision needs it.
struct LoadFailure {
  OfflineReason reason = OfflineReason::none;
  bool provisional = false;     // failed before the page began to arrive
  bool embedded_page = false;   // the failing address is one of the shell's own pages
};

/// True when the failure should bring the offline page: a provisional failure
/// of a web address for a reachability reason. An embedded page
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
