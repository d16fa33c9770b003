#include "app.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

#include <string>

#include "identity.h"
#include "main_window.h"
#include "navigation_policy.h"
#include "page_server.h"
#include "result.h"
#include "settings.h"
#include "shell_state.h"
#include "web_context.h"

namespace {

// The second-launch handler: bring the main window back, nothing else.
void present_main_window(ShellState* state) {
  GtkWindow* window = find_window(state, "main");
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void activate_cb(GtkApplication*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  if (state->set_up) {
    present_main_window(state);
    return;
  }
  state->set_up = true;
  Result<Done> set_up = setup_shell(state);
  if (!set_up.ok()) {
    std::fprintf(stderr, "Tillwise set-up failed: %s\n", set_up.error().c_str());
    std::abort();
  }
}

// The compiled-in configuration: every embedded page must unpack and the app
// URL must be a web address; anything else is a defect of this executable.
Result<Done> check_app_config(const ShellSettings& settings) {
  const PageSet& pages = embedded_pages();
  for (size_t i = 0; i < pages.file_count; ++i) {
    if (!embedded_page_bytes(pages, pages.files[i].path))
      return Error{std::string("embedded page ") + pages.files[i].path + " is corrupt"};
  }
  std::optional<ParsedUrl> app_url = parse_url(settings.app_url);
  if (!app_url || !app_url->host || (app_url->scheme != "http" && app_url->scheme != "https"))
    return Error{"valid app url"};
  return Done{};
}

// This build keeps its resources (the print agent) beside the executable.
std::string executable_dir() {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return "";
  g_autofree char* dir = g_path_get_dirname(exe);
  return dir;
}

// Without a session bus GApplication cannot see another instance, so a Unix
// socket in the user's runtime folder keeps the rule instead.
sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// True when a running shell accepted the request to show itself.
bool hand_over_to_running_instance(const std::string& path, bool* stale) {
  *stale = false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = socket_address(path);
  bool handed = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                write(fd, "activate\n", 9) == 9;
  if (!handed) *stale = errno == ECONNREFUSED;
  close(fd);
  return handed;
}

gboolean instance_request_cb(gint fd, GIOCondition, gpointer state) {
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) {
    close(client);
    present_main_window(static_cast<ShellState*>(state));
  }
  return G_SOURCE_CONTINUE;
}

// Returns false when another shell took over (this process should exit 0).
bool claim_instance_socket(ShellState* state) {
  std::string dir = std::string(g_get_user_runtime_dir());
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string path = dir + "/" + kAppId + ".instance";
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool stale = false;
    if (hand_over_to_running_instance(path, &stale)) return false;
    if (stale) unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

}  // namespace

int run_shell(int argc, char** argv) {
  // The one state of this run; every module is handed it.
  ShellState state;
  init_shell_state(&state, shell_settings(), executable_dir());
  state.warnings = std::make_shared<RecentWarnings>();
  capture_standard_error(state.warnings);
  Result<Done> config = check_app_config(state.settings);
  if (!config.ok()) {
    std::fprintf(stderr, "cannot load the application configuration: %s\n", config.error().c_str());
    return 101;
  }
  // The windows' WM_CLASS is the application id, as the desktop entry's
  // StartupWMClass says, so the desktop groups them under its launcher.
  g_set_prgname(kAppId);
  gdk_set_program_class(kAppId);
  g_set_application_name(kProductName);
  GtkApplication* app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  state.app = app;
  g_signal_connect(app, "activate", G_CALLBACK(activate_cb), &state);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "error while running Tillwise: %s\n", error->message);
    std::abort();
  }
  (void)argc;
  // Arguments are not used (a second launch hands over nothing but the wish
  // to be shown), and must not be taken as files to open.
  char* args[] = {argv[0], nullptr};
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Second launch: the running shell shows its main window; this one ends with 0.
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(app)) && !claim_instance_socket(&state)) {
    g_object_unref(app);
    return 0;
  }
  int status = g_application_run(G_APPLICATION(app), 1, args);
  // The loop has ended: no more callbacks reach the state; its threads stop here.
  end_shell_state(&state);
  if (!state.instance_socket_path.empty()) unlink(state.instance_socket_path.c_str());
  g_object_unref(app);
  return status;
}
