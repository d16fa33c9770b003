#pragma once
// UTF-8 decoding shared by the JSON reader and writer, the log's quoting, the
// server client's cut of a bad answer to 200 characters and the listings'
// padding: a byte that does not start a valid sequence (overlong, surrogate,
// beyond U+10FFFF, cut short) stands alone.

#include <cstddef>
#include <string>

/// Length of the valid UTF-8 sequence at s[i] (1 to 4) with its code point in
/// `r`, or 0 when the byte at s[i] does not start one.
inline size_t decodeUTF8(const std::string& s, size_t i, char32_t& r) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t min;
  if (c < 0x80) {
    r = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; k++) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return len;
}

/// Length of the character at s[i]: its valid sequence, or 1 for a byte that
/// does not start one (that byte reads as one U+FFFD).
inline size_t runeLength(const std::string& s, size_t i) {
  char32_t r;
  size_t len = decodeUTF8(s, i, r);
  return len ? len : 1;
}

/// Number of characters in `s` by runeLength's rule (a stray byte counts as
/// one).
inline size_t runeCount(const std::string& s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += runeLength(s, i)) count++;
  return count;
}

/// At most the first n characters of `s` (by runeLength's rule), as %.200s
/// cuts: a sequence is never split.
inline std::string firstRunes(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; count++) i += runeLength(s, i);
  return s.substr(0, i);
}
