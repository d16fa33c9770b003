#pragma once
// The command bridge's checks, free of the toolkit: the message a page's relay
// sends, the bridge key, the permission set and the decoding of arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

/// The commands of the printer setup page, in table order.
inline constexpr const char* kPrinterCommandNames[] = {"printer_status",  "printer_list", "printer_pair",
                                                       "printer_add",     "printer_restart", "printer_test",
                                                       "printer_close",   "printer_report",  "printer_check_address"};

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
/// page, may call the printer commands; nothing else may call anything.
bool command_allowed(std::string_view window_label, bool embedded_origin, std::string_view command);

/// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view command);

/// "invalid args `args` for command `{}`: nested deeper than 32 levels"
std::string too_deep_refusal(std::string_view command);

/// A command of the table with its decoded arguments.
struct PrinterCall {
  std::string command;
  std::string user, password, station;  // printer_pair
  std::string kind, target;             // printer_add (target also printer_check_address)
  uint32_t paper = 0;                   // printer_add
};

/// Decodes `args` for `command` (one of the table) into a call, or gives the
/// refusal "invalid args `{key}` for command `{command}`: {reason}".
struct DecodedCall {
  bool ok = false;
  PrinterCall call;
  std::string error;
};
DecodedCall decode_call(std::string_view command, const nlohmann::json& args);
