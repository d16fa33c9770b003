/*
 * Builds the menu first, since the main window takes it, then hangs the background work on the
 * finished webview. A failure in either step returns before that work starts.
 */
#include "shell_setup.h"

#include "deferred_upkeep.h"
#include "main_window.h"
#include "menu.h"
#include "offline.h"
#include "print_failure_notices.h"
#include "printer_window.h"

Result<Done> setup_shell(ShellState* state) {
  Result<GMenuModel*> menu = build_app_menu(state);
  if (!menu.ok()) return Error{menu.error()};
  gtk_application_set_menubar(state->app, menu.value());

  Result<WebKitWebView*> view = open_main_window(state, menu.value());
  // Released before the check, so the failure path drops this reference too.
  g_object_unref(menu.value());
  if (!view.ok()) return Error{view.error()};

  install_offline_hook(state, view.value());
  defer_upkeep(state, view.value());
  start_print_failure_watch(state);
  first_run_prompt(state);
  return Done{};
}
