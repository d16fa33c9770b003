#include "load_failure.h"

#include <gtest/gtest.h>

TEST(OfflineReason, OnlyReachabilityFailuresCount) {
  const struct {
    std::string_view domain;
    int code;
    OfflineReason reason;
  } cases[] = {
      // GIO's own numbers and domain names, written out so that a wrong copy in the table shows.
      {"g-io-error-quark", 24, OfflineReason::timed_out},             // G_IO_ERROR_TIMED_OUT
      {"g-resolver-error-quark", 0, OfflineReason::host_not_found},   // G_RESOLVER_ERROR_NOT_FOUND
      {"g-io-error-quark", 28, OfflineReason::host_not_found},        // G_IO_ERROR_HOST_NOT_FOUND
      {"g-io-error-quark", 39, OfflineReason::cannot_connect},        // G_IO_ERROR_CONNECTION_REFUSED
      {"g-io-error-quark", 37, OfflineReason::cannot_connect},        // G_IO_ERROR_HOST_UNREACHABLE
      {"g-io-error-quark", 44, OfflineReason::connection_lost},       // G_IO_ERROR_BROKEN_PIPE
      {"g-io-error-quark", 34, OfflineReason::connection_lost},       // G_IO_ERROR_PARTIAL_INPUT
      {"g-resolver-error-quark", 1, OfflineReason::dns_failed},       // G_RESOLVER_ERROR_TEMPORARY_FAILURE
      {"g-io-error-quark", 38, OfflineReason::not_connected},         // G_IO_ERROR_NETWORK_UNREACHABLE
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
