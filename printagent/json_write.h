#pragma once
// JSON as the agent writes it: object members of a map in ascending name order
// (nlohmann::json) or in insertion order (nlohmann::ordered_json, for records
// written in field order), with the escapes the server's peers expect: "<", ">" and
// "&" as \u003c, \u003e, \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced
// by U+FFFD.

#include <string>

#include <nlohmann/json.hpp>

/// A text as a JSON string literal, quotes included.
std::string jsonString(const std::string& s);

/// Compact JSON: no spaces, no line breaks.
std::string writeJSON(const nlohmann::json& v);
std::string writeJSON(const nlohmann::ordered_json& v);

/// Indented JSON, `indent` per level: one member or element
/// per line; empty objects and arrays stay "{}" and "[]"; no final newline.
std::string writeJSONIndent(const nlohmann::json& v, const std::string& indent);
std::string writeJSONIndent(const nlohmann::ordered_json& v, const std::string& indent);
