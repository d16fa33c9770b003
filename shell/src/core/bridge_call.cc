/*
 * Turns the relay's JSON text into a call that is ready to run, or into the refusal for the page.
 * parse_bridge_message() replaces lone surrogate escapes, parses the text with a depth limit and
 * picks out the members; admit_call() then checks the window and hands over to decode_call(),
 * which finds the table entry and lets its decoder read the arguments. The message's key, origin
 * and document token are only carried along here, not compared with anything.
 */
#include "bridge_call.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at text[at], or -1 when there is none.
int escaped_unit(std::string_view text, size_t at) {
  // The length test comes first because the caller also asks at i + 6, which can be the very end
  // of the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // A backslash as the last character has nothing to pair with and is copied as it is; the
    // parser then rejects the text.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    int unit = escaped_unit(text, i);
    if (unit < 0) {  // another escape: copied whole, so "\\u..." stays text
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out.append(is_high_surrogate(unit) || is_low_surrogate(unit) ? "\\ufffd" : text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Values nested too deep are skipped while parsing (the parser itself keeps
  // its own stack), so nothing later copies or walks them recursively.
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit_depth = [&](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    // The parser counts the message object as depth 0, so level 32 arrives as depth 31 and is
    // read, while depth 32 is dropped.
    if (opens && depth >= kMaxBridgeDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json parsed =
      nlohmann::json::parse(replace_lone_surrogate_escapes(text), limit_depth, /*allow_exceptions=*/false);
  // With exceptions off, broken JSON gives a discarded value, which is not an object either and
  // ends here.
  if (!parsed.is_object()) return std::nullopt;
  auto text_member = [&](const char* key) -> const nlohmann::json* {
    auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? &*it : nullptr;
  };
  const nlohmann::json* command = text_member("cmd");
  const nlohmann::json* origin = text_member("origin");
  const nlohmann::json* key = text_member("key");
  const nlohmann::json* document = text_member("doc");
  auto call = parsed.find("call");
  if (!command || !origin || !key || !document || call == parsed.end() || !call->is_number_integer())
    return std::nullopt;
  BridgeMessage message{command->get<std::string>(), nlohmann::json::object(), origin->get<std::string>(),
                        key->get<std::string>(), document->get<std::string>(), call->get<int64_t>(), too_deep};
  // Without `args` the message keeps its empty object, so commands that take no arguments still
  // work. A value of another kind is moved in as it is, and a decoder that needs a key refuses it.
  if (auto it = parsed.find("args"); it != parsed.end()) message.args = std::move(*it);
  return message;
}

std::string draw_bridge_key() {
  unsigned char bytes[16];
  if (!fill_random(bytes, sizeof bytes)) {
    // Without a random source the bridge cannot be keyed; the shell must not run.
    std::fprintf(stderr, "bridge key: no random source\n");
    std::abort();
  }
  std::string key;
  for (unsigned char b : bytes) {
    // Room for two digits and the terminator. The zero padding writes 10 as "0a", so the key has
    // 32 characters whatever the bytes are.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  return key;
}

namespace {

// Only the printer window, showing an embedded page, calls anything.
bool window_may_call(std::string_view window_label, bool embedded_origin) {
  return window_label == "printer" && embedded_origin;
}

}  // namespace

bool command_allowed(std::string_view window_label, bool embedded_origin, std::string_view command) {
  return window_may_call(window_label, embedded_origin) && find_bridge_command(command) != nullptr;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string too_deep_refusal(std::string_view command) {
  return invalid_args_refusal("args", command, "nested deeper than " + std::to_string(kMaxBridgeDepth) + " levels");
}

Result<BridgeCall> decode_call(std::string_view command, const nlohmann::json& args, bool args_too_deep) {
  const BridgeCommand* entry = find_bridge_command(command);
  if (!entry) return Error{acl_refusal(command)};
  if (args_too_deep) return Error{too_deep_refusal(command)};
  Result<BridgeCall> call = entry->decode(args, command);
  if (!call.ok()) return call;
  BridgeCall bound = std::move(call).value();
  // The decoders fill in arguments only and leave the entry null; without this line the call would
  // not know which body to run.
  bound.command = entry;
  return bound;
}

Result<BridgeCall> admit_call(std::string_view window_label, bool embedded_origin, const BridgeMessage& message) {
  // Checked before the table is searched and worded like the refusal of an unknown command, so a
  // window without permission gets the same answer whether or not the name exists.
  if (!window_may_call(window_label, embedded_origin)) return Error{acl_refusal(message.command)};
  return decode_call(message.command, message.args, message.args_too_deep);
}
