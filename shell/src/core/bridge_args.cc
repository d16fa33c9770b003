/*
 * Reads single arguments from a command's JSON and words the refusal when one does not fit. Both
 * decoders first look the key up with required(), so a missing key is reported before a wrong
 * type, and both pass the lookup's error on unchanged.
 */
#include "bridge_args.h"

std::string invalid_args_refusal(std::string_view key, std::string_view command, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

namespace {

// How a JSON value is named in a type complaint.
std::string describe(const nlohmann::json& value) {
  // Scalars are shown with their value, containers only by their kind, so a refusal never carries
  // a whole array or object.
  switch (value.type()) {
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

// Looks up `key`; the refusal when it is missing.
Result<const nlohmann::json*> required(const nlohmann::json& args, std::string_view command, const char* key) {
  // Args that are an array, a text or null hold no keys and end in the missing-key refusal. The
  // pointer returned here reaches into `args`, so it must not outlive it.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return Error{invalid_args_refusal(key, command,
                                    "command " + std::string(command) + " missing required key " + std::string(key))};
}

}  // namespace

Result<std::string> decode_string_arg(const nlohmann::json& args, std::string_view command, const char* key) {
  Result<const nlohmann::json*> value = required(args, command, key);
  if (!value.ok()) return Error{value.error()};
  if (!value.value()->is_string())
    return Error{invalid_args_refusal(key, command, "invalid type: " + describe(*value.value()) + ", expected a string")};
  return value.value()->get<std::string>();
}

Result<uint32_t> decode_u32_arg(const nlohmann::json& args, std::string_view command, const char* key) {
  Result<const nlohmann::json*> found = required(args, command, key);
  if (!found.ok()) return Error{found.error()};
  const nlohmann::json& value = *found.value();
  // The range is checked at 64 bits before narrowing: 4294967295 passes, while 4294967296 would
  // turn into 0 if it were cast first.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(value.get<uint64_t>());
  if (value.is_number_integer())  // negative, or beyond 32 bits
    return Error{invalid_args_refusal(key, command, "invalid value: " + describe(value) + ", expected u32")};
  // A floating point number is a wrong type even when it is whole: 80.0 is refused as "floating
  // point `80.0`".
  return Error{invalid_args_refusal(key, command, "invalid type: " + describe(value) + ", expected u32")};
}
