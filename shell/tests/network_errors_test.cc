#include "network_errors.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include "load_failure.h"
#include "loopback_port.h"

namespace {

// What the main window shows when its app page fails to load with `error`
// before the page began to arrive: the offline page, or what it showed before.
bool shows_offline_page(const GError* error) {
  return leads_to_offline_page({offline_reason(error), /*provisional=*/true, /*embedded_page=*/false});
}

// The error a real connection attempt to `port` on 127.0.0.1 ends with.
GError* connect_error(int port, GCancellable* cancellable = nullptr) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  GError* error = nullptr;
  g_autoptr(GSocketConnection) connection =
      g_socket_client_connect_to_host(client, ("127.0.0.1:" + std::to_string(port)).c_str(), 0, cancellable, &error);
  return error;
}

}  // namespace

// Real failures: a refused connection brings the offline page, a cancelled
// one (a newer load replaced it) keeps the window as it is.
TEST(FailedLoad, RealConnectFailures) {
  LoopbackPort closed = bindLoopbackPort(false);  // held: refuses, and no other test takes it
  ASSERT_NE(closed.port, 0);
  g_autoptr(GError) refused = connect_error(closed.port);
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(shows_offline_page(refused)) << refused->message;

  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  g_autoptr(GError) cancelled = connect_error(closed.port, cancellable);
  ASSERT_NE(cancelled, nullptr);
  EXPECT_FALSE(shows_offline_page(cancelled)) << cancelled->message;
}

// Only failures that mean "the app cannot be reached" bring the offline page;
// every other one keeps what the window shows.
TEST(FailedLoad, OfflinePageOnlyWhenTheAppCannotBeReached) {
  const struct {
    GQuark domain;
    int code;
    bool offline_page;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, true},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true},
      {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, true},  // also a connection closed or reset by the server
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, true},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, true},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false},
      {G_IO_ERROR, G_IO_ERROR_FAILED, false},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, false},
      {WEBKIT_NETWORK_ERROR, G_IO_ERROR_TIMED_OUT, false},  // another domain with a reachability code's number
  };
  for (const auto& c : cases) {
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(shows_offline_page(error), c.offline_page) << g_quark_to_string(c.domain) << " " << c.code;
  }
  EXPECT_FALSE(shows_offline_page(nullptr));
}
