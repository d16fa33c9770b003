/*
 * Turns untrusted text into something a single line of UI can show. plain_line decodes the bytes
 * to code points, filters and shortens them there, and encodes the result again, so a cut cannot
 * split a character. escape_markup is a separate step for markup surfaces and belongs after
 * plain_line: cutting escaped text could leave half an entity.
 */
#include "plain_text.h"

#include "utf8.h"

namespace {

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// C0, DEL, C1, and the line and paragraph separators.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

bool is_space_like(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Picks one to four bytes by the size of the code point. U+2026 takes three: E2 80 A6.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string plain_line(std::string_view text, size_t max_chars) {
  std::u32string kept;
  for (size_t i = 0; i < text.size();) {
    Utf8Step step = decode_utf8_at(text, i);
    i += step.length;
    char32_t c = step.code_point;
    // This must come before the control test, which would drop tabs and line breaks and join the
    // words around them: "a\r\nb" becomes "a b", not "ab".
    if (is_space_like(c)) c = ' ';
    if (is_bidi_control(c) || is_control(c)) continue;
    if (c == ' ' && (kept.empty() || kept.back() == ' ')) continue;
    kept += c;
  }
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  // A limit of 0 means no limit. One place is kept for the ellipsis, so "Kitchen" with a limit of
  // 5 becomes "Kitc…"; spaces left at the cut are removed first.
  if (max_chars > 0 && kept.size() > max_chars) {
    kept.resize(max_chars - 1);
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    kept += U'\u2026';
  }
  std::string out;
  for (char32_t c : kept) append_utf8(out, c);
  return out;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
