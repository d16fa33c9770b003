#pragma once
// JSON as the agent reads it: member names matched without regard to letter
// case, unknown members ignored, null leaving the target as it is. A member of
// the wrong type is an error, but the other members are still read (the first
// error is kept), so one bad member does not hide the good ones.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error.h"

/// Limits of what the agent reads: far more than its protocol and its
/// configuration file need, small enough that reading costs at most a few
/// times the text's size.
constexpr size_t kMaxJSONDepth = 32;
constexpr size_t kMaxJSONValues = 1 << 16;

/// Parses `text`; the error describes the first syntax fault, or a document
/// beyond the limits ("json: nested deeper than 32", "json: more than 65536
/// values").
Result<nlohmann::json> parseJSON(const std::string& text);

/// Reads the members of one JSON object into fields. `record` names the
/// target in error texts ("Config", "Job").
struct JsonObjectReader {
  const nlohmann::json& obj;
  std::string record;
  Error err;  // the first error met

  /// The member named `key` without regard to letter case, or null.
  const nlohmann::json* find(const std::string& key) const;
  void text(const std::string& key, std::string& out);
  void integer(const std::string& key, int64_t& out);
  void optionalInteger(const std::string& key, std::optional<int64_t>& out);
  void boolean(const std::string& key, bool& out);
  /// Records a type error for `key` unless an earlier error is kept.
  void typeError(const std::string& key, const nlohmann::json& value, const std::string& want);
};

/// "json: KIND where WANT was expected" unless `value` is
/// an object (then none).
Error expectObject(const nlohmann::json& value, const std::string& want);

/// The kind of a JSON value as error texts name it ("string", "number", ...).
std::string jsonKind(const nlohmann::json& value);
