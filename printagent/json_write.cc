/*
 * Turns a JSON value into text by walking it recursively and appending each piece to one string
 * owned by the public call. Compact and indented output share that walk and differ only in the
 * indent pointer, where null means no line breaks. String values and member names both pass
 * through jsonString, so they are escaped alike. Member order is the container's iteration order,
 * so callers choose it through the value's type.
 */
#include "json_write.h"

#include "utf8.h"

namespace {

// `depth` is the level of `v` itself: its elements are indented at depth + 1, its closing bracket
// at depth.
template <class J>
void write(std::string& out, const J& v, const std::string* indent, int depth) {
  // Dereferences `indent`, so it may be called only when that is not null.
  auto newline = [&](int d) {
    out += '\n';
    for (int k = 0; k < d; k++) out += *indent;
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return;
    // Kept apart from the signed case: a value above the int64_t maximum would come out negative
    // there.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::binary:
      // dump() writes NaN and the infinities as null, since JSON has no number for them.
      out += v.dump();
      return;
    case nlohmann::json::value_t::string:
      out += jsonString(v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        write(out, e, indent, depth + 1);
      }
      if (indent) newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        out += jsonString(it.key());
        out += indent ? ": " : ":";
        write(out, it.value(), indent, depth + 1);
      }
      if (indent) newline(depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string jsonString(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = decodeUTF8(s, i, r);
    // Length 0 means the bytes at i do not decode. Stepping one byte gives each bad byte its own
    // replacement: ED A0 80 yields three.
    if (n == 0) {
      out += "\\ufffd";
      i++;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        // HTML-sensitive characters are escaped so the text is safe to
        // embed in a page.
        if (r < 0x20 || r == '<' || r == '>' || r == '&') {
          out += "\\u00";
          out += hex[r >> 4];
          out += hex[r & 0xF];
        } else {
          out.append(s, i, n);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string writeJSON(const nlohmann::json& v) {
  std::string out;
  write(out, v, nullptr, 0);
  return out;
}

std::string writeJSON(const nlohmann::ordered_json& v) {
  std::string out;
  write(out, v, nullptr, 0);
  return out;
}

std::string writeJSONIndent(const nlohmann::json& v, const std::string& indent) {
  std::string out;
  write(out, v, &indent, 0);
  return out;
}

std::string writeJSONIndent(const nlohmann::ordered_json& v, const std::string& indent) {
  std::string out;
  write(out, v, &indent, 0);
  return out;
}
