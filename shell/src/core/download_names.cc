/*
 * Turns a proposed name into one fit for a single folder entry, then finds a free variant of it.
 * Claiming goes through a callback, so the naming rules here never touch the disk themselves.
 * choose_download_name takes its name as given, so cleaning has to come first.
 */
#include "download_names.h"

#include <cstdint>

#include "utf8.h"

namespace {

bool is_replaced(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/':
    case '\\': case '|': case '?': case '*':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::string clean_download_name(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    // Steps by whole code points, so a multi-byte character is copied intact and its trailing
    // bytes are never taken for control characters.
    const Utf8Step step = decode_utf8_at(name, i);
    if (!step.valid) return "download";
    if (is_replaced(step.code_point)) {
      cleaned += '_';
    } else {
      cleaned.append(name.substr(i, step.length));
    }
    i += step.length;
  }
  // Dots go after the replacement: "../a." becomes ".._a." and then "_a". A name that is empty or
  // all dots, such as "..", has nothing left and gets the default.
  const size_t first = cleaned.find_first_not_of('.');
  if (first == std::string::npos) return "download";
  const size_t last = cleaned.find_last_not_of('.');
  return cleaned.substr(first, last - first + 1);
}

std::string collision_name(std::string_view name, int n) {
  const std::string number = " (" + std::to_string(n) + ")";
  // Only the last dot splits: "a.tar.gz" with 1 gives "a.tar (1).gz".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::optional<ChosenName> choose_download_name(
    std::string_view name, const std::function<ClaimResult(const std::string&)>& claim) {
  for (int n = 0; n <= kMaxCollisionNumber; ++n) {
    std::string candidate = n == 0 ? std::string(name) : collision_name(name, n);
    switch (claim(candidate)) {
      case ClaimResult::claimed:
        return ChosenName{std::move(candidate), true};
      // Trying further numbers would not help when the folder cannot be checked, so the search
      // ends with this candidate, marked as not reserved.
      case ClaimResult::unknown:
        return ChosenName{std::move(candidate), false};
      case ClaimResult::taken:
        break;
    }
  }
  return std::nullopt;
}

std::string download_notice(bool succeeded, std::optional<std::string_view> final_name) {
  if (!succeeded) return "Download failed. Please try again.";
  if (!final_name) return "Download complete (saved in Downloads)";
  std::string_view shown = *final_name;
  if (shown.empty() || !is_valid_utf8(shown)) shown = "file";
  return "Downloaded: " + std::string(shown) + " (saved in Downloads)";
}
