#include "address_probe.h"

#include <gio/gio.h>

#include "address_check.h"

namespace {

// Long enough for a printer waking on a busy shop network, short enough that
// the saved message does not keep the user waiting.
constexpr guint kConnectLimitSeconds = 3;

bool answers(const std::string& endpoint) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_timeout(client, kConnectLimitSeconds);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSocketConnection) connection =
      g_socket_client_connect_to_host(client, endpoint.c_str(), kRawPrintPort, nullptr, &error);
  if (!connection) return false;
  // A printer takes one job per connection: hang up at once, sending nothing.
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return true;
}

}  // namespace

CommandOutcome printer_check_address(const std::string& target) {
  std::string endpoint = printer_endpoint(target);
  if (endpoint.empty()) return CommandOutcome{false, "", "Enter the printer IP."};
  return CommandOutcome{true, address_check_json(endpoint, answers(endpoint)), ""};
}
