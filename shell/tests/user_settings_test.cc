#include "user_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "files.h"

namespace {

TEST(UserSettings, KeptAcrossLoadsAndDefaultsForWhatIsDamaged) {
  ScratchDir config;
  const std::string file = config.path + "/in.orvane.kassora/settings.ini";

  // Nothing kept yet: the defaults, and the first save makes the folder.
  UserSettings none = load_user_settings(file);
  EXPECT_DOUBLE_EQ(none.zoom_level, 1.0);
  EXPECT_TRUE(none.permissions.empty());

  UserSettings chosen = none;
  chosen.zoom_level = 1.25;
  chosen.permissions["notifications"]["https://app.example.in"] = true;
  chosen.permissions["notifications"]["http://[::1]:8080"] = false;  // brackets and colons survive
  chosen.permissions["camera"]["https://pos.example.in"] = false;
  save_user_settings(chosen);
  UserSettings loaded = load_user_settings(file);
  EXPECT_DOUBLE_EQ(loaded.zoom_level, 1.25);
  EXPECT_EQ(loaded.permissions, chosen.permissions);
  EXPECT_EQ(kept_permission(loaded, "notifications", "http://[::1]:8080"), std::optional<bool>(false));
  EXPECT_EQ(kept_permission(loaded, "geolocation", "https://app.example.in"), std::nullopt);

  // Edited or damaged by hand: what can be read is kept, the rest is the default.
  const struct {
    const char* text;
    double zoom;
    size_t origins;
  } damaged[] = {
      {"[view]\nzoom=1.3\n", 1.25, 0},  // the nearest step
      {"[view]\nzoom=lots\n[permissions]\nnotifications-allowed=https://a.example;\n", 1.0, 1},
      {"[permissions]\nnotifications-maybe=https://a.example;\ncamera-allowed=;\n", 1.0, 0},
      {"\x01\x02 not a key file [[[", 1.0, 0},
  };
  for (const auto& d : damaged) {
    std::ofstream(file, std::ios::trunc) << d.text;
    UserSettings read = load_user_settings(file);
    EXPECT_DOUBLE_EQ(read.zoom_level, d.zoom) << d.text;
    size_t origins = 0;
    for (const auto& [permission, answers] : read.permissions) origins += answers.size();
    EXPECT_EQ(origins, d.origins) << d.text;
  }

  // A FIFO in its place is skipped at once, never waited on.
  std::filesystem::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
  EXPECT_DOUBLE_EQ(load_user_settings(file).zoom_level, 1.0);
}

}  // namespace
