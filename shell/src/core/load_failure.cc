#include "load_failure.h"

namespace {

struct ReasonEntry {
  std::string_view domain;
  int code;
  OfflineReason reason;
};

// The one table of reachability failures. Anything not listed, such as
// WebKit's cancelled load (302), its policy errors (1xx), TLS errors or an
// unknown resolver failure, keeps whatever the window shows.
constexpr ReasonEntry kReasons[] = {
    {kGioErrorDomain, kGioErrorTimedOut, OfflineReason::timed_out},
    {kResolverErrorDomain, kResolverErrorNotFound, OfflineReason::host_not_found},
    {kGioErrorDomain, kGioErrorHostNotFound, OfflineReason::host_not_found},
    {kGioErrorDomain, kGioErrorConnectionRefused, OfflineReason::cannot_connect},
    {kGioErrorDomain, kGioErrorHostUnreachable, OfflineReason::cannot_connect},
    {kGioErrorDomain, kGioErrorBrokenPipe, OfflineReason::connection_lost},
    {kGioErrorDomain, kGioErrorPartialInput, OfflineReason::connection_lost},
    {kGioErrorDomain, kGioErrorNotConnected, OfflineReason::connection_lost},
    {kResolverErrorDomain, kResolverErrorTemporaryFailure, OfflineReason::dns_failed},
    {kGioErrorDomain, kGioErrorNetworkUnreachable, OfflineReason::not_connected},
};

}  // namespace

OfflineReason offline_reason(std::string_view domain, int code) {
  for (const ReasonEntry& entry : kReasons) {
    if (entry.domain == domain && entry.code == code) return entry.reason;
  }
  return OfflineReason::none;
}

bool leads_to_offline_page(const LoadFailure& failure) {
  if (!failure.provisional || failure.embedded_page) return false;
  return offline_reason(failure.domain, failure.code) != OfflineReason::none;
}

bool may_restart_renderer(std::deque<int64_t>* recent, int64_t now_ms) {
  while (!recent->empty() && now_ms - recent->front() >= kRendererRestartWindowMs) recent->pop_front();
  if (recent->size() >= kMaxRendererRestarts) return false;
  recent->push_back(now_ms);
  return true;
}
