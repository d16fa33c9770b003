/*
 * Parses JSON without exceptions and reads single members by type. A failed parse yields a
 * discarded value, which is not an object, so the readers can be called on it directly and return
 * their fallbacks.
 */
#include "json_members.h"

#include <limits>

nlohmann::json parse_file_json(const std::string& text) {
  // Deep values are skipped while parsing (the parser keeps its own stack),
  // so a file of nothing but "[" costs no more than its size.
  nlohmann::json::parser_callback_t limit_depth = [](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    // Returning false drops the value being opened. The outermost one has depth 0, so 16 nested
    // levels are kept and the 17th is left out.
    return !(opens && depth >= kMaxFileJsonDepth);
  };
  return nlohmann::json::parse(text, limit_depth, /*allow_exceptions=*/false);
}

std::string text_member(const nlohmann::json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t integer_member(const nlohmann::json& object, const char* key, int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return fallback;
  // Values above the int64_t maximum would turn negative in the conversion below. A number written
  // as 5.0 is stored as floating point and has already fallen back.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fallback;
  return it->get<int64_t>();
}

bool bool_member(const nlohmann::json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
