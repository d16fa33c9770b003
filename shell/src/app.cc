#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

#include <string>

#include "build_version.h"
#include "identity.h"
#include "main_window.h"
#include "navigation_policy.h"
#include "page_server.h"
#include "platform.h"
#include "result.h"
#include "settings.h"
#include "shell_setup.h"
#include "shell_state.h"
#include "single_instance.h"

namespace {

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
  std::string exe = executable_path();
  if (exe.empty()) return "";
  g_autofree char* dir = g_path_get_dirname(exe.c_str());
  return dir;
}

}  // namespace

int run_shell(int argc, char** argv) {
  // Before anything else: it only answers, and leaves no trace.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", kProductName, kBuildVersion);
    return 0;
  }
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
  release_instance_socket(&state);
  g_object_unref(app);
  return status;
}
