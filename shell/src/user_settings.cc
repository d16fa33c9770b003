/*
 * Keeps the cashier's zoom level and permission answers in a GKeyFile between starts. Loading
 * begins with a default UserSettings and overwrites only what it can read, so a missing or broken
 * file still gives a usable record. The record carries its own path, and saving writes back to
 * that place. Saving builds the file from the record alone, so keys this code does not know are
 * dropped at the next save.
 */
#include "user_settings.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "file_text.h"
#include "identity.h"
#include "zoom_steps.h"

namespace {

constexpr const char kView[] = "view";
constexpr const char kPermissions[] = "permissions";

// Origins go in list values: an origin can hold characters (the brackets of
// an IPv6 address) that key names may not.
void read_permissions(GKeyFile* file, UserSettings* settings) {
  // The last dash splits a key, so a permission name may hold dashes itself: "a-b-denied" gives
  // "a-b" and false. Keys with neither suffix are skipped. A missing group gives null keys and an
  // unreadable list null origins, and both loops then do nothing.
  gsize count = 0;
  g_auto(GStrv) keys = g_key_file_get_keys(file, kPermissions, &count, nullptr);
  for (gsize i = 0; keys && i < count; ++i) {
    std::string key = keys[i];
    const bool allowed = g_str_has_suffix(key.c_str(), "-allowed");
    if (!allowed && !g_str_has_suffix(key.c_str(), "-denied")) continue;
    std::string permission = key.substr(0, key.rfind('-'));
    g_auto(GStrv) origins = g_key_file_get_string_list(file, kPermissions, key.c_str(), nullptr, nullptr);
    for (char** origin = origins; origin && *origin; ++origin) {
      if (**origin) settings->permissions[permission][*origin] = allowed;
    }
  }
}

}  // namespace

std::string user_settings_path() {
  g_autofree char* path = g_build_filename(g_get_user_config_dir(), kAppId, "settings.ini", nullptr);
  return path;
}

UserSettings load_user_settings(const std::string& path) {
  UserSettings settings;
  settings.path = path;
  // Read as the shell reads every small file: a regular file of a sane size,
  // never a FIFO that would hold up the start.
  Result<std::string> text = read_whole_file(path);
  if (!text.ok()) {
    if (is_refused_file(text)) std::fprintf(stderr, "settings: %s skipped: %s\n", path.c_str(), text.error().c_str());
    return settings;
  }
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_data(file, text.value().data(), text.value().size(), G_KEY_FILE_NONE, nullptr))
    return settings;
  // The getter returns 0 on failure, so only the error tells a missing or malformed zoom from a
  // real number; on error the default 1.0 stays.
  g_autoptr(GError) error = nullptr;
  double zoom = g_key_file_get_double(file, kView, "zoom", &error);
  if (!error) settings.zoom_level = zoom_step_for(zoom);
  read_permissions(file, &settings);
  return settings;
}

void save_user_settings(const UserSettings& settings) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_key_file_set_double(file, kView, "zoom", settings.zoom_level);
  for (const auto& [permission, answers] : settings.permissions) {
    // Each permission becomes up to two keys: with origin A allowed and B denied, "x" gives
    // "x-allowed" holding A and "x-denied" holding B. The pointers borrow the map's strings, which
    // stay put during the call.
    for (bool allowed : {true, false}) {
      std::vector<const char*> origins;
      for (const auto& [origin, answer] : answers) {
        if (answer == allowed) origins.push_back(origin.c_str());
      }
      if (origins.empty()) continue;
      std::string key = permission + (allowed ? "-allowed" : "-denied");
      g_key_file_set_string_list(file, kPermissions, key.c_str(), origins.data(), origins.size());
    }
  }
  const std::string& path = settings.path;
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  // When the folder cannot be made, the save is never tried and the error stays null, so the
  // message falls back to errno.
  g_autoptr(GError) error = nullptr;
  // g_key_file_save_to_file replaces the file in one step: a power cut leaves the old or the new one.
  if (g_mkdir_with_parents(folder, 0700) != 0 || !g_key_file_save_to_file(file, path.c_str(), &error)) {
    std::fprintf(stderr, "settings: cannot write %s: %s\n", path.c_str(),
                 error ? error->message : g_strerror(errno));
  }
}

// An empty result means the origin was never answered, which differs from a kept false, a denial.
// Test for a value before reading the answer.
std::optional<bool> kept_permission(const UserSettings& settings, const std::string& permission,
                                    const std::string& origin) {
  auto answers = settings.permissions.find(permission);
  if (answers == settings.permissions.end()) return std::nullopt;
  auto answer = answers->second.find(origin);
  if (answer == answers->second.end()) return std::nullopt;
  return answer->second;
}
