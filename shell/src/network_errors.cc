#include "network_errors.h"

#include <gio/gio.h>

namespace {

struct ReasonEntry {
  GQuark domain;
  int code;
  OfflineReason reason;
};

}  // namespace

OfflineReason offline_reason(const GError* error) {
  if (!error) return OfflineReason::none;
  // The one table of reachability failures. Anything not listed, such as
  // WebKit's cancelled load, its policy errors, TLS errors or an unknown
  // resolver failure, keeps whatever the window shows.
  const ReasonEntry reasons[] = {
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, OfflineReason::timed_out},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, OfflineReason::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, OfflineReason::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, OfflineReason::cannot_connect},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, OfflineReason::cannot_connect},
      {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, OfflineReason::connection_lost},  // also "connection closed", "reset by peer"
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, OfflineReason::connection_lost},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, OfflineReason::connection_lost},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, OfflineReason::dns_failed},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, OfflineReason::not_connected},
  };
  for (const ReasonEntry& entry : reasons) {
    if (g_error_matches(error, entry.domain, entry.code)) return entry.reason;
  }
  return OfflineReason::none;
}
