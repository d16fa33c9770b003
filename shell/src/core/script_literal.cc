/*
 * Builds a quoted script literal by walking the text one decoded UTF-8 step at a time and escaping
 * only what could end the string, the line or the script element.
 */
#include "script_literal.h"

#include <cstdio>

#include "utf8.h"

namespace {
void append_unicode_escape(std::string& out, unsigned code) {
  char buf[8];
  // Six characters and the terminating zero fit the buffer for codes up to 0xffff; the callers
  // here pass nothing above 0x2029.
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}
}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_at(text, i);
    const char32_t c = step.code_point;
    if (!step.valid) {
      out.append(text.substr(i, step.length));  // copied as it came
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '<') {
      // Keeps a "</script>" inside the text from closing the surrounding element.
      out += "\\u003c";
    } else if (c < 0x20) {
      append_unicode_escape(out, c);
    } else if (c == 0x2028 || c == 0x2029) {
      // Line and paragraph separators end a line in older script engines.
      append_unicode_escape(out, c);
    } else {
      out.append(text.substr(i, step.length));
    }
    i += step.length;
  }
  out += '"';
  return out;
}
