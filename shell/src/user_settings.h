#pragma once
// What the cashier chose, kept for the next start: the zoom level and the
// answers to the web app's permission requests, in the shell's per-user
// settings file ($XDG_CONFIG_HOME/in.orvane.kassora/settings.ini).

#include <map>
#include <optional>
#include <string>

struct UserSettings {
  std::string path;  // the file they were read from and are written to
  double zoom_level = 1.0;
  // permission ("notifications", "geolocation", ...) → origin → allowed
  std::map<std::string, std::map<std::string, bool>> permissions;
};

/// This user's settings file.
std::string user_settings_path();

/// The settings kept in `path`; the defaults for whatever is missing or unreadable.
UserSettings load_user_settings(const std::string& path = user_settings_path());

/// Writes `settings` whole to its file (replacing it at once); a failure is
/// one line on standard error, and the choice holds for this run.
void save_user_settings(const UserSettings& settings);

/// The kept answer of `origin` for `permission`, if there is one.
std::optional<bool> kept_permission(const UserSettings& settings, const std::string& permission,
                                    const std::string& origin);
