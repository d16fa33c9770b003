/*
 * Decides whether a failed load brings the offline page, and limits restarts by a sliding window
 * over times the caller keeps.
 */
#include "load_failure.h"

bool leads_to_offline_page(const LoadFailure& failure) {
  if (!failure.provisional || failure.embedded_page) return false;
  return failure.reason != OfflineReason::none;
}

bool may_restart_renderer(std::deque<int64_t>* recent, int64_t now_ms) {
  while (!recent->empty() && now_ms - recent->front() >= kRendererRestartWindowMs) recent->pop_front();
  // A refused attempt is not recorded, so it does not prolong the wait.
  if (recent->size() >= kMaxRendererRestarts) return false;
  recent->push_back(now_ms);
  return true;
}
