#include "download_names.h"

#include <cstdint>

namespace {

// Length of the UTF-8 sequence starting at text[i] and its code point, or 0
// when the bytes there are not a well-formed sequence.
size_t decode_utf8(std::string_view text, size_t i, char32_t* code_point) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length;
  char32_t value;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
      (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return 0;
  }
  *code_point = value;
  return length;
}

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

bool is_valid_utf8(std::string_view text) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    const size_t length = decode_utf8(text, i, &c);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string clean_download_name(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  char32_t c;
  for (size_t i = 0; i < name.size();) {
    const size_t length = decode_utf8(name, i, &c);
    if (length == 0) return "download";
    if (is_replaced(c)) {
      cleaned += '_';
    } else {
      cleaned.append(name.substr(i, length));
    }
    i += length;
  }
  const size_t first = cleaned.find_first_not_of('.');
  if (first == std::string::npos) return "download";
  const size_t last = cleaned.find_last_not_of('.');
  return cleaned.substr(first, last - first + 1);
}

std::string collision_name(std::string_view name, int n) {
  const std::string number = " (" + std::to_string(n) + ")";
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
