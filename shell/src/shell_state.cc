#include "shell_state.h"

#include "bridge_call.h"

void init_shell_state(ShellState* state, ShellSettings settings, const std::string& resources) {
  state->agent = agent_paths(settings.server_url, resources);
  state->settings = std::move(settings);
  state->bridge_key = draw_bridge_key();
  state->user = load_user_settings();
}

void end_shell_state(ShellState* state) {
  stop_background(state->work);
  g_clear_object(&state->status_section);
  for (auto& [id, notification] : state->web_notifications) g_object_unref(notification);
  state->web_notifications.clear();
  // The web context stays: views the application has not destroyed yet
  // still use it, and WebKit ends its processes with this one.
}
