#pragma once
// The menu bar as data: which submenus, sections and items each platform shows.
// The toolkit side (menu.cc) draws it and binds the actions.

#include <string>
#include <vector>

#include "platform.h"

struct MenuItem {
  std::string label;
  std::string action;  // the action's name, without "app."
  std::string accel;   // GTK accelerator text, "" for none
  bool enabled = true;
  bool bind_accel = true;  // false: the accelerator is only shown (the web view handles the key itself)
  std::vector<std::string> more_accels = {};  // further keys for the same action (bound, not shown)
};

/// Items between separators.
using MenuSection = std::vector<MenuItem>;

struct Submenu {
  std::string label;
  std::vector<MenuSection> sections;
};

/// The label of the printer status item before the first refresh.
inline constexpr const char* kStatusCheckingLabel = "Printer: checking... / Printer: dekh rahe hain...";

/// The whole menu bar for `platform`, left to right. macOS: File, Edit, Window,
/// Tillwise, Printer. Linux, as GNOME lays out a classic menu bar: File, Edit,
/// View, Printer, Help (Keyboard Shortcuts, About).
std::vector<Submenu> menu_layout(Platform platform);

/// A label as text, without the underscore that marks its access key ("_View" → "View").
std::string plain_label(const std::string& label);
