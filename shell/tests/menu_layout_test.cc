#include "menu_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line per submenu: "Label: item|item / item" ('/' between sections); an
// item is "label=action", with "[accel]" when it has a key, "-" when disabled
// and "~" when the key is only shown.
std::vector<std::string> describe(const std::vector<Submenu>& layout) {
  std::vector<std::string> lines;
  for (const Submenu& submenu : layout) {
    std::string line = submenu.label + ":";
    for (size_t s = 0; s < submenu.sections.size(); ++s) {
      line += s ? " /" : "";
      for (size_t i = 0; i < submenu.sections[s].size(); ++i) {
        const MenuItem& item = submenu.sections[s][i];
        line += (i ? "|" : " ") + item.label + "=" + item.action;
        if (!item.accel.empty()) line += "[" + item.accel + "]" + (item.bind_accel ? "" : "~");
        if (!item.enabled) line += "-";
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// The macOS build is not run here; its menu bar is pinned as data. (Linux's
// is checked on the running shell.)
TEST(MenuLayout, MacOSKeepsItsMenus) {
  EXPECT_EQ(describe(menu_layout(Platform::MacOS)),
            (std::vector<std::string>{
                "File: Close Window=close_window / Quit=quit",
                "Edit: Undo=edit_undo|Redo=edit_redo / Cut=edit_cut|Copy=edit_copy|Paste=edit_paste|"
                "Select All=edit_select_all",
                "Window: Minimize=minimize",
                "Tillwise: Reload Tillwise=reload[<Primary>r] / Tillwise Desktop v1.0.1=version-",
                "Printer: Printer setup...=printer_setup / Printer: checking... / Printer: dekh rahe hain...=printer_status / "
                "Remove print agent=printer_remove",
            }));
}

}  // namespace

TEST(MenuLayout, PlainLabelDropsTheAccessKeyMark) {
  EXPECT_EQ(plain_label("_View"), "View");
  EXPECT_EQ(plain_label("Save__as"), "Save_as");
  EXPECT_EQ(plain_label("Find..."), "Find...");
  EXPECT_EQ(plain_label("end_"), "end_");
}
