#include "menu_layout.h"

#include "identity.h"

namespace {

// The shell's own items; their texts and ids are the same on every platform.
MenuSection reload_section() { return {{"Reload Tillwise", "reload", "<Primary>r"}}; }
MenuSection version_section() {
  return {{std::string(kProductName) + " Desktop v" + kAppVersion, "version", "", false}};
}
Submenu printer_menu(const char* label) {
  return {label,
          {{{"Printer setup...", "printer_setup", ""}},
           {{kStatusCheckingLabel, "printer_status", ""}},
           {{"Remove print agent", "printer_remove", ""}}}};
}

// Editing keys reach the web view directly; the menu only names them, where
// the platform's menus show keys at all.
Submenu edit_menu(bool show_keys) {
  auto shown = [show_keys](const char* label, const char* action, const char* accel) {
    return MenuItem{label, action, show_keys ? accel : "", true, false};
  };
  return {"Edit",
          {{shown("Undo", "edit_undo", "<Primary>z"), shown("Redo", "edit_redo", "<Primary><Shift>z")},
           {shown("Cut", "edit_cut", "<Primary>x"), shown("Copy", "edit_copy", "<Primary>c"),
            shown("Paste", "edit_paste", "<Primary>v"), shown("Select All", "edit_select_all", "<Primary>a")}}};
}

// The browser's keys, as GNOME Web and Chromium have them. Ctrl+R stays the
// app's start page; F5 reloads the page shown.
Submenu view_menu() {
  MenuItem zoom_in{"Zoom In", "zoom_in", "<Primary>plus"};
  zoom_in.more_accels = {"<Primary>KP_Add"};  // Ctrl+= too, in view_actions
  MenuItem zoom_out{"Zoom Out", "zoom_out", "<Primary>minus"};
  zoom_out.more_accels = {"<Primary>KP_Subtract"};
  MenuItem zoom_reset{"Actual Size", "zoom_reset", "<Primary>0"};
  zoom_reset.more_accels = {"<Primary>KP_0"};
  MenuItem back{"Back", "go_back", "<Alt>Left"};
  back.more_accels = {"Back"};  // the keyboard's own Back key
  MenuItem forward{"Forward", "go_forward", "<Alt>Right"};
  forward.more_accels = {"Forward"};
  MenuItem reload_page{"Reload Page", "reload_page", "F5"};
  return {"_View",
          {{reload_section().front(), reload_page},
           {back, forward},
           {zoom_in, zoom_out, zoom_reset},
           {{"Find...", "find", "<Primary>f"}, {"Full Screen", "full_screen", "F11"}}}};
}

}  // namespace

std::vector<Submenu> menu_layout(Platform platform) {
  if (platform == Platform::MacOS) {
    // The standard menus, then the shell's two submenus.
    return {
        {"File", {{{"Close Window", "close_window", ""}}, {{"Quit", "quit", ""}}}},
        edit_menu(false),
        {"Window", {{{"Minimize", "minimize", ""}}}},
        {kProductName, {reload_section(), version_section()}},
        printer_menu("Printer"),
    };
  }
  // Linux menus have access keys (the underlined letter, with Alt).
  Submenu edit = edit_menu(true);
  edit.label = "_Edit";
  return {
      {"_File", {{{"Close Window", "close_window", "<Primary>w"}}, {{"Quit", "quit", "<Primary>q"}}}},
      edit,
      view_menu(),
      printer_menu("_Printer"),
      {"_Help",
       {{{"Keyboard Shortcuts", "shortcuts", "<Primary>question"},
         {"Save support report...", "support_report", ""},
         {std::string("About ") + kProductName, "about", ""}},
        version_section()}},
  };
}

std::string plain_label(const std::string& label) {
  std::string plain;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size()) ++i;  // "__" is a written underscore
    plain += label[i];
  }
  return plain;
}
