#include "menu_layout.h"

#include "identity.h"

namespace {

// The shell's own items; their texts and ids are the same on every platform.
MenuSection reload_section() { return {{"Reload Tillwise", "reload", "<Primary>r"}}; }
MenuSection version_section() {
  return {{std::string(kProductName) + " Desktop v" + kAppVersion, "version", "", false}};
}
Submenu printer_menu() {
  return {"Printer",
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

}  // namespace

std::vector<Submenu> menu_layout(Platform platform) {
  if (platform == Platform::MacOS) {
    // The standard menus, then the shell's two submenus.
    return {
        {"File", {{{"Close Window", "close_window", ""}}, {{"Quit", "quit", ""}}}},
        edit_menu(false),
        {"Window", {{{"Minimize", "minimize", ""}}}},
        {kProductName, {reload_section(), version_section()}},
        printer_menu(),
    };
  }
  return {
      {"File", {{{"Close Window", "close_window", "<Primary>w"}}, {{"Quit", "quit", "<Primary>q"}}}},
      edit_menu(true),
      {"View", {reload_section()}},
      printer_menu(),
      {"Help",
       {{{"Keyboard Shortcuts", "shortcuts", "<Primary>question"},
         {"Save support report...", "support_report", ""},
         {std::string("About ") + kProductName, "about", ""}},
        version_section()}},
  };
}
