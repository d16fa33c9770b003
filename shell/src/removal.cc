#include "removal.h"

#include <string>

#include "agent_removal.h"
#include "agent_runner.h"
#include "shell.h"

void remove_agent() {
  std::string message = remove_agent_files();
  refresh_status_label();
  // Without a main window the outcome is shown nowhere.
  run_on_ui_thread([message] {
    if (WebKitWebView* view = find_webview("main")) show_notice(view, message);
  });
}
