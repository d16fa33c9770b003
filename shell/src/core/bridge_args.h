#pragma once
// The bridge commands' arguments: reading each from the page's `args` object,
// and the refusal when one is missing or of the wrong kind.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

/// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_refusal(std::string_view key, std::string_view command, const std::string& reason);

/// The text argument `key` of `command`, or the refusal
/// ("invalid args `{key}` for command `{command}`: {reason}") when it is
/// missing or not a string.
Result<std::string> decode_string_arg(const nlohmann::json& args, std::string_view command, const char* key);

/// The unsigned 32-bit argument `key` of `command`; as decode_string_arg.
Result<uint32_t> decode_u32_arg(const nlohmann::json& args, std::string_view command, const char* key);
