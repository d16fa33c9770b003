#pragma once
// The running shell's state, in one record: made once by the start-up
// function and passed to each module (as the user data of its signal
// handlers, or captured), as the toolkit side has no other way to reach it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "agent_paths.h"
#include "background_work.h"
#include "recent_warnings.h"
#include "settings.h"
#include "user_settings.h"

/// A shell window and its webview.
struct WindowEntry {
  GtkWindow* window;
  WebKitWebView* view;
};

/// Fields are used on the UI thread only, except `settings`, `agent` and
/// `bridge_key` (fixed before any thread starts) and `work` with the fields it
/// guards.
struct ShellState {
  ShellSettings settings;
  AgentPaths agent;                            // the print agent of this user
  std::string bridge_key;                      // every bridge call carries it
  GtkApplication* app = nullptr;               // once the application exists (borrowed)
  WebKitWebContext* web_context = nullptr;     // made on first use; lives as long as the process
  std::map<std::string, WindowEntry> windows;  // by label ("main", "printer")
  GMenu* status_section = nullptr;             // the menu section of the printer status item (owned)
  std::string instance_socket_path;            // the single-instance socket this shell claimed
  bool set_up = false;                         // the first activation built the main window
  UserSettings user;                           // the cashier's kept choices (zoom, permissions)
  double zoom_scroll = 0;                      // Ctrl+scroll on a touchpad: the part of a notch so far
  std::map<std::string, WebKitNotification*> web_notifications;  // on the desktop, by its id there (owned)
  std::map<std::string, guint32> notification_ids;  // shown desktop notifications by group, as the service numbers them
  guint notification_clicks = 0;               // the subscription to their clicks, once one is sent

  BackgroundWork work;                 // the threads, joined by end_shell_state
  bool status_refresh_wanted = false;  // guarded by work.mutex
  std::shared_ptr<RecentWarnings> warnings;  // standard error's newest lines, once captured
  std::mutex address_check;            // held by the one address check that may run
};

/// Fills a new state: `settings`, the agent paths pairing with their server
/// and finding the delivered agent in `resources`, a fresh bridge key.
void init_shell_state(ShellState* state, ShellSettings settings, const std::string& resources);

/// Stops and joins the background work, then lets go of the menu section.
/// The main loop must no longer run (nothing may reach the state afterwards).
void end_shell_state(ShellState* state);
