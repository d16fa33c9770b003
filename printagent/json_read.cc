#include "json_read.h"

#include <strings.h>

#include <algorithm>

#include "utf8.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1 when there is none.
int escapedUnit(const std::string& s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; k++) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Checks the text the JSON library is given and, where needed, repairs it
// into `repaired`: invalid UTF-8 becomes U+FFFD, and so does an escaped
// surrogate without its partner (a preview cut inside an emoji), instead of
// failing the whole document. A stray byte
// from a server must not turn a job into a poll error forever. `repaired`
// stays empty when the text needs no repair, so a large answer is not copied.
//
// The same pass refuses documents nested deeper than kMaxJSONDepth or holding
// more than kMaxJSONValues values: the parsed form costs far more than the
// text (a few bytes of "[" or "{}," become a whole container each), and a
// hostile answer must not take hundreds of megabytes from a till.
Error checkJSON(const std::string& s, std::string& repaired) {
  bool repairing = false;
  auto keep = [&](size_t at, size_t len) {
    if (repairing) repaired.append(s, at, len);
  };
  auto replace = [&](size_t at, const char* with) {
    if (!repairing) {
      repaired.reserve(s.size() + 16);
      repaired.assign(s, 0, at);
      repairing = true;
    }
    repaired += with;
  };
  bool inString = false;
  size_t depth = 0, values = 0;
  for (size_t i = 0; i < s.size();) {
    if (!inString) {
      char c = s[i];
      if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxJSONDepth) return makeError("json: nested deeper than " + std::to_string(kMaxJSONDepth));
      } else if ((c == ']' || c == '}') && depth > 0) {
        depth--;
      }
      if ((c == '[' || c == '{' || c == ',' || c == ':') && ++values > kMaxJSONValues) {
        return makeError("json: more than " + std::to_string(kMaxJSONValues) + " values");
      }
    } else if (s[i] == '"') {
      inString = false;
    } else if (s[i] == '\\') {
      int unit = escapedUnit(s, i);
      if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(s, i + 6))) {
        keep(i, 12);
        i += 12;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        replace(i, "\\ufffd");
        i += 6;
      } else {
        // Any other escape is two bytes or more; the pair "\\" must not be
        // read as the start of a "\u" escape.
        size_t len = std::min<size_t>(unit >= 0 ? 6 : 2, s.size() - i);
        keep(i, len);
        i += len;
      }
      continue;
    }
    char32_t r;
    size_t len = decodeUTF8(s, i, r);
    if (len == 0) {
      replace(i, "\xEF\xBF\xBD");
      i++;
      continue;
    }
    keep(i, len);
    i += len;
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::json> parseJSON(const std::string& text) {
  std::string repaired;
  if (Error err = checkJSON(text, repaired)) return {nlohmann::json(), err};
  try {
    return {nlohmann::json::parse(repaired.empty() ? text : repaired), nullptr};
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string what = e.what();
    size_t close = what.find("] ");
    if (what.rfind("[json.exception.", 0) == 0 && close != std::string::npos) what = what.substr(close + 2);
    return {nlohmann::json(), makeError("json: " + what)};
  }
}

std::string jsonKind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::null: return "null";
    default: return "number";
  }
}

Error expectObject(const nlohmann::json& value, const std::string& want) {
  if (value.is_object()) return nullptr;
  return makeError("json: " + jsonKind(value) + " where " + want + " was expected");
}

const nlohmann::json* JsonObjectReader::find(const std::string& key) const {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(key);
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key().size() == key.size() && strcasecmp(it.key().c_str(), key.c_str()) == 0) return &it.value();
  }
  return nullptr;
}

void JsonObjectReader::typeError(const std::string& key, const nlohmann::json& value, const std::string& want) {
  if (err) return;
  std::string kind = jsonKind(value);
  if (value.is_number()) kind += " " + value.dump();
  err = makeError("json: member " + key + " of " + record + " is " + kind + ", not " + want);
}

void JsonObjectReader::text(const std::string& key, std::string& out) {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) return typeError(key, *v, "text");
  out = v->get<std::string>();
}

namespace {

bool fitsInt64(const nlohmann::json& v) {
  return v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX);
}

}  // namespace

void JsonObjectReader::integer(const std::string& key, int64_t& out) {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return;
  if (!fitsInt64(*v)) return typeError(key, *v, "a whole number");
  out = v->get<int64_t>();
}

void JsonObjectReader::optionalInteger(const std::string& key, std::optional<int64_t>& out) {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return;
  if (!fitsInt64(*v)) return typeError(key, *v, "a whole number");
  out = v->get<int64_t>();
}

void JsonObjectReader::boolean(const std::string& key, bool& out) {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) return typeError(key, *v, "true or false");
  out = v->get<bool>();
}
