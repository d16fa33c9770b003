#pragma once
// The command bridge's checks, free of the toolkit: the message a page's relay
// sends, the bridge key, the permission set and the decoding of arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge_args.h"
#include "bridge_commands.h"
#include "result.h"

/// Deepest nesting of arrays and objects the shell reads in a message (the
/// message object itself is level 1). The commands take flat arguments.
inline constexpr int kMaxBridgeDepth = 32;

/// One bridge message as the relay script sends it (a JSON text).
struct BridgeMessage {
  std::string command;
  nlohmann::json args;      // the page's arguments object (anything the page sent)
  std::string origin;       // the sending document's origin, stamped by the relay
  std::string key;
  std::string document;     // the relay's token for the sending document
  int64_t call = 0;         // the relay's number for this call within that document
  bool args_too_deep = false;  // args nested past kMaxBridgeDepth (they were not read)
};

/// Parses the relay's JSON text; nothing when it is not a well-formed message.
/// Lone UTF-16 surrogate escapes (which JSON.stringify writes for lone
/// surrogates) are read as U+FFFD, as the page's own string would show them.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

/// `text` with every \u escape of a lone surrogate replaced by \ufffd.
std::string replace_lone_surrogate_escapes(std::string_view text);

/// 16 random bytes from the system's random source as 32 lower-case hex digits.
std::string draw_bridge_key();

/// The permission set: only the window labelled "printer", showing an embedded
/// page, may call the commands of the printer command table; nothing else may call anything.
bool command_allowed(std::string_view window_label, bool embedded_origin, std::string_view command);

/// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view command);

/// "invalid args `args` for command `{}`: nested deeper than 32 levels"
std::string too_deep_refusal(std::string_view command);

/// Decodes `args` for `command` with the command table's decoder into a call
/// bound to its entry, or gives the refusal: "Command {} not allowed by ACL"
/// for a name not in the table, then too_deep_refusal when `args_too_deep`.
Result<BridgeCall> decode_call(std::string_view command, const nlohmann::json& args, bool args_too_deep = false);

/// A message from a window labelled `window_label` (its committed page
/// embedded or not) as a call ready to run, or the refusal the page gets, in
/// the order: the permission set, nesting too deep, the arguments.
Result<BridgeCall> admit_call(std::string_view window_label, bool embedded_origin, const BridgeMessage& message);
