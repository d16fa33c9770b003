#include "single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "identity.h"
#include "main_window.h"
#include "platform.h"

namespace {

// Without a session bus GApplication cannot see another instance, so a Unix
// socket in the user's runtime folder keeps the rule instead.
sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

enum class HandOver {
  Handed,    // a running shell accepted the request to show itself
  Stale,     // the socket is there, but nothing listens on it
  Nobody,    // no socket, or it could not be reached
};

HandOver hand_over_to_running_instance(const std::string& path) {
  int fd = open_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/false);
  if (fd < 0) return HandOver::Nobody;
  sockaddr_un address = socket_address(path);
  bool handed = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                write(fd, "activate\n", 9) == 9;
  HandOver answer = handed ? HandOver::Handed : errno == ECONNREFUSED ? HandOver::Stale : HandOver::Nobody;
  close(fd);
  return answer;
}

gboolean instance_request_cb(gint fd, GIOCondition, gpointer state) {
  int client = accept_connection(fd);
  if (client >= 0) {
    close(client);
    present_main_window(static_cast<ShellState*>(state));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool claim_instance_socket(ShellState* state) {
  std::string dir = std::string(g_get_user_runtime_dir());
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string path = dir + "/" + kAppId + ".instance";
  for (int attempt = 0; attempt < 3; ++attempt) {
    HandOver handed = hand_over_to_running_instance(path);
    if (handed == HandOver::Handed) return false;
    if (handed == HandOver::Stale) unlink(path.c_str());
    int fd = open_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true);
    sockaddr_un address = socket_address(path);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0) {
      g_unix_fd_add(fd, G_IO_IN, instance_request_cb, state);
      state->instance_socket_path = path;
      return true;
    }
    if (fd >= 0) close(fd);
  }
  // Neither reachable nor claimable: run rather than refuse to start.
  std::fprintf(stderr, "single instance: cannot claim %s\n", path.c_str());
  return true;
}

void release_instance_socket(ShellState* state) {
  if (!state->instance_socket_path.empty()) unlink(state->instance_socket_path.c_str());
}
