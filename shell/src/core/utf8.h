#pragma once
// The shell's one UTF-8 decoder. Ill-formed input follows one rule everywhere:
// each maximal subpart of an ill-formed sequence (the longest start of a
// well-formed sequence, or else one byte) stands for one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

/// One step through a text: the code point at a position and the bytes it
/// takes, or for ill-formed bytes the length of their maximal subpart.
struct Utf8Step {
  bool valid = false;
  char32_t code_point = 0;  // U+FFFD when not valid
  size_t length = 1;        // at least 1
};

/// Decodes the sequence that starts at text[i] (i < text.size()).
Utf8Step decode_utf8_at(std::string_view text, size_t i);

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The bytes as UTF-8, each maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
