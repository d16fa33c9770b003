#include "printer_window.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <string>

#include "agent_status.h"
#include "file_text.h"
#include "identity.h"
#include "status_refresher.h"
#include "support_report_action.h"
#include "webview.h"
#include "window_registry.h"

namespace {

constexpr const char* kLabel = "printer";
constexpr GdkRGBA kDeep = {5 / 255.0, 13 / 255.0, 36 / 255.0, 1.0};

// The per-user application data folder that holds the first-run marker;
// empty when the platform gives none.
std::string app_data_folder() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return "";
  g_autofree char* folder = g_build_filename(base, kAppId, nullptr);
  return folder;
}

void paint_window_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #050D24; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

void open_printer_window(ShellState* state) {
  if (GtkWindow* open = find_window(state, kLabel)) {
    gtk_window_deiconify(open);
    gtk_window_present(open);
    return;
  }
  GtkWidget* window = state->app ? gtk_application_window_new(state->app) : nullptr;
  if (!window) {
    std::fprintf(stderr, "printer window: %s\n", "cannot create the window");
    return;
  }
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), "Printer setup - Tillwise");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  paint_window_background(window);

  // create_webview wires the bridge for this label and keeps the view on the
  // shell's own pages.
  BridgeServices services{[state] { request_status_refresh(state); },
                          [state] { return save_support_report(state); }};
  WebKitWebView* view = create_webview(state, kLabel, std::move(services));
  gtk_widget_set_size_request(GTK_WIDGET(view), 480, 560);
  webkit_web_view_set_background_color(view, &kDeep);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  register_window(state, kLabel, GTK_WINDOW(window), view);
  std::string page = std::string(kEmbeddedOrigin) + "/printer.html";
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  // The keyboard goes to the page at once; the page puts it in the current step's first field.
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void first_run_prompt(ShellState* state) {
  std::string folder = app_data_folder();
  if (folder.empty()) return;
  g_autofree char* marker = g_build_filename(folder.c_str(), "printer_setup_shown", nullptr);
  // Any kind of file there counts, a folder included.
  if (g_file_test(marker, G_FILE_TEST_EXISTS)) return;
  // Only the pairing matters here; the full status would also run pgrep and
  // hostname on the UI thread.
  Result<std::string> config = read_whole_file(state->agent.config);
  if (config.ok() && read_config_text(config.value()).paired) return;
  g_mkdir_with_parents(folder.c_str(), 0777);
  // A marker that cannot be written only means the prompt comes again next start.
  g_file_set_contents(marker, "1", 1, nullptr);
  open_printer_window(state);
}
