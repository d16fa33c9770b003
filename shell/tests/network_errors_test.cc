#include "network_errors.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

TEST(OfflineReason, OnlyReachabilityFailuresCount) {
  const struct {
    GQuark domain;
    int code;
    OfflineReason reason;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, OfflineReason::timed_out},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, OfflineReason::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, OfflineReason::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, OfflineReason::cannot_connect},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, OfflineReason::cannot_connect},
      {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, OfflineReason::connection_lost},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, OfflineReason::connection_lost},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, OfflineReason::connection_lost},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, OfflineReason::dns_failed},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, OfflineReason::not_connected},
      // Everything else keeps the window as it is.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, OfflineReason::none},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, OfflineReason::none},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, OfflineReason::none},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, OfflineReason::none},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, OfflineReason::none},
      {G_IO_ERROR, G_IO_ERROR_FAILED, OfflineReason::none},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, OfflineReason::none},
      // Another domain with a reachability code's number means nothing here.
      {WEBKIT_NETWORK_ERROR, G_IO_ERROR_TIMED_OUT, OfflineReason::none},
  };
  for (const auto& c : cases) {
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(offline_reason(error), c.reason) << g_quark_to_string(c.domain) << " " << c.code;
  }
  EXPECT_EQ(offline_reason(nullptr), OfflineReason::none);
}
