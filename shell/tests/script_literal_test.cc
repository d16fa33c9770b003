/*
 * Checks the text handed to a page as script: string values turned into quoted literals, and the
 * single assignment that describes the desktop shell. Expected texts are compared byte for byte,
 * so a changed escape style fails even where a script engine would read the same value. The
 * old-app rule runs without touching the disk, because the test supplies the answer to whether a
 * path exists.
 */
#include "script_literal.h"

#include <gtest/gtest.h>

#include "desktop_info.h"

#include <set>

TEST(ScriptLiteral, EscapesWhatCouldEndOrBreakTheLiteral) {
  // An inline script ends at a raw closing script tag even inside a string, and older script
  // engines end a line at U+2028 and U+2029, hence the escapes for them.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\nb", "\"a\\u000ab\""},
      {"</script>", "\"\\u003c/script>\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"tab\there\x01", "\"tab\\u0009here\\u0001\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
      {"chai \xE2\x82\xB9 10 \xE0\xA4\xA8", "\"chai \xE2\x82\xB9 10 \xE0\xA4\xA8\""},  // other non-ASCII copied
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(script_string_literal(text), literal) << text;
}

TEST(DesktopInfo, LineDefinesTheGlobal) {
  EXPECT_EQ(desktop_info_line("1.0.1", "linux", false),
            "window.__KASSORA_DESKTOP={version:\"1.0.1\",platform:\"linux\",oldApp:false};\n");
  EXPECT_EQ(desktop_info_line("1.0.1", "macos", true),
            "window.__KASSORA_DESKTOP={version:\"1.0.1\",platform:\"macos\",oldApp:true};\n");
}

TEST(DesktopInfo, OldAppCountsBundlesOtherThanTheRunningOne) {
  struct Case {
    std::set<std::string> existing;
    std::string home, exe;
    bool expected;
  };
  const std::string system_bundle = "/Applications/Kassora.app";
  const std::string user_bundle = "/Users/shop/Applications/Kassora.app";
  // The last row's directory name merely begins with the bundle's path. A bare prefix comparison
  // would take it for the running bundle and give false.
  const Case cases[] = {
      {{}, "/Users/shop", "/opt/tillwise/Kassora", false},
      {{system_bundle}, "/Users/shop", "/opt/tillwise/Kassora", true},
      {{user_bundle}, "/Users/shop", "/opt/tillwise/Kassora", true},
      {{system_bundle}, "", "/opt/tillwise/Kassora", true},  // HOME unset
      {{system_bundle}, "/Users/shop", system_bundle + "/Contents/MacOS/Kassora", false},
      {{system_bundle, user_bundle}, "/Users/shop", system_bundle + "/Contents/MacOS/Kassora", true},
      {{system_bundle}, "/Users/shop", "", true},  // executable path unknown
      {{system_bundle}, "/Users/shop", "/Applications/Kassora.app.old/Kassora", true},
  };
  for (const Case& c : cases) {
    bool old = compute_old_app(c.home, c.exe, [&](const std::string& path) { return c.existing.count(path) > 0; });
    EXPECT_EQ(old, c.expected) << "home=" << c.home << " exe=" << c.exe;
  }
}
