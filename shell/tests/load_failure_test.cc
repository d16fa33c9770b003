#include "load_failure.h"

#include <gtest/gtest.h>

TEST(OfflineReason, OnlyReachabilityFailuresCount) {
  const struct {
    std::string_view domain;
    int code;
    OfflineReason reason;
  } cases[] = {
      {kGioErrorDomain, kGioErrorTimedOut, OfflineReason::timed_out},
      {kResolverErrorDomain, kResolverErrorNotFound, OfflineReason::host_not_found},
      {kGioErrorDomain, kGioErrorHostNotFound, OfflineReason::host_not_found},
      {kGioErrorDomain, kGioErrorConnectionRefused, OfflineReason::cannot_connect},
      {kGioErrorDomain, kGioErrorHostUnreachable, OfflineReason::cannot_connect},
      {kGioErrorDomain, kGioErrorBrokenPipe, OfflineReason::connection_lost},
      {kGioErrorDomain, kGioErrorPartialInput, OfflineReason::connection_lost},
      {kResolverErrorDomain, kResolverErrorTemporaryFailure, OfflineReason::dns_failed},
      {kGioErrorDomain, kGioErrorNetworkUnreachable, OfflineReason::not_connected},
      // Everything else keeps the window as it is.
      {"WebKitNetworkError", 302, OfflineReason::none},  // cancelled load
      {"WebKitPolicyError", 102, OfflineReason::none},   // cancelled by the policy / download
      {"WebKitPolicyError", 101, OfflineReason::none},
      {"g-tls-error-quark", 3, OfflineReason::none},     // bad certificate
      {kGioErrorDomain, 19, OfflineReason::none},        // G_IO_ERROR_CANCELLED
      {kGioErrorDomain, 0, OfflineReason::none},
      {kResolverErrorDomain, 2, OfflineReason::none},    // internal resolver error
      {"NSURLErrorDomain", -1009, OfflineReason::none},  // another platform's codes mean nothing here
      {"", kGioErrorTimedOut, OfflineReason::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offline_reason(c.domain, c.code), c.reason) << c.domain << " " << c.code;
  }
}

TEST(LeadsToOfflinePage, OnlyProvisionalFailuresOfWebPages) {
  LoadFailure refused{kGioErrorDomain, kGioErrorConnectionRefused, true, false};
  EXPECT_TRUE(leads_to_offline_page(refused));

  LoadFailure after_commit = refused;
  after_commit.provisional = false;
  EXPECT_FALSE(leads_to_offline_page(after_commit));

  LoadFailure own_page = refused;
  own_page.embedded_page = true;
  EXPECT_FALSE(leads_to_offline_page(own_page));

  EXPECT_FALSE(leads_to_offline_page({"WebKitNetworkError", 302, true, false}));
}

TEST(RendererRestart, AtMostThreeWithinAMinute) {
  std::deque<int64_t> recent;
  const struct {
    int64_t at_ms;
    bool allowed;
  } deaths[] = {
      {0, true}, {1000, true}, {2000, true},
      {3000, false},   // a page that kills its web process at once stops here
      {59999, false},
      {60000, true},   // the first restart has left the window
      {60500, false},
      {200000, true},
  };
  for (const auto& death : deaths) EXPECT_EQ(may_restart_renderer(&recent, death.at_ms), death.allowed) << death.at_ms;
}
