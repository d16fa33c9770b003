#pragma once
// Reading the members of JSON files the shell does not write itself (the
// agent's configuration and status files): each member by its type, with a
// default when it is absent or of another type, so no value in a file can
// make a reader throw.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

/// Deeper values than this are dropped while parsing; the shell's files are
/// a few levels deep.
inline constexpr int kMaxFileJsonDepth = 16;

/// The document in `text`; a discarded value when it is not JSON. Values
/// nested deeper than kMaxFileJsonDepth are left out.
nlohmann::json parse_file_json(const std::string& text);

/// The member `key` of `object` when it is a string (else `fallback`).
std::string text_member(const nlohmann::json& object, const char* key, const std::string& fallback = "");
/// The member `key` when it is an integer that fits in int64_t (else `fallback`).
int64_t integer_member(const nlohmann::json& object, const char* key, int64_t fallback = 0);
/// The member `key` when it is true or false (else `fallback`): 1, "yes" and null are not booleans.
bool bool_member(const nlohmann::json& object, const char* key, bool fallback = false);
