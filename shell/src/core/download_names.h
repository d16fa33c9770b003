#pragma once
// File names for downloads in the user's Downloads folder: cleaning the name
// the page proposes, and the numbered names tried when it is taken.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// Highest number tried in "stem (n).ext" before giving up.
inline constexpr int kMaxCollisionNumber = 999;

/// Cleans a proposed file name: each of < > : " / \ | ? * and each control
/// character (U+0000-U+001F, U+007F-U+009F) becomes "_", then dots at both ends
/// are dropped; an empty result is "download". Invalid UTF-8 gives "download".
std::string clean_download_name(std::string_view name);

/// "stem (n).ext", split at the last dot of `name`; without a dot "name (n)".
std::string collision_name(std::string_view name, int n);

/// What happened when a name was claimed in the folder.
enum class ClaimResult {
  claimed,  // the name was free and is now reserved for the download
  taken,    // something already exists under that name
  unknown,  // the folder could not be checked; use the name unreserved
};

/// The name the download gets, and whether it was reserved.
struct ChosenName {
  std::string name;
  bool reserved = false;
};

/// Tries `name`, then its collision names 1..999, with `claim`, stopping at the
/// first that is not taken. nullopt when every one of them is taken: the caller
/// must then fail the download rather than write over an existing file.
std::optional<ChosenName> choose_download_name(
    std::string_view name, const std::function<ClaimResult(const std::string&)>& claim);

/// The notice shown when a download ends. `final_name` is the saved file's
/// name when the toolkit reported one (empty when it did not).
std::string download_notice(bool succeeded, std::optional<std::string_view> final_name);
