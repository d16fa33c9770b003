#include "agent_removal_action.h"

#include <string>

#include "agent_removal.h"
#include "main_window.h"
#include "menu.h"
#include "web_context.h"

void remove_agent(ShellState* state) {
  std::string message = removal_notice(remove_agent_files(state->agent));
  refresh_status_item(state);
  // Without a main window the outcome is shown nowhere.
  run_on_ui_thread([state, message] {
    if (WebKitWebView* view = find_webview(state, "main")) show_notice(view, message);
  });
}
