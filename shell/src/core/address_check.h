#pragma once
// Saving a network printer: whether anything answers at its address (a TCP
// connect with a short limit, straight from the shell, not through the agent's
// job path), and what the page says when nothing did. The address rules of
// printer_add stay theirs.

#include <string>

#include <nlohmann/json.hpp>

#include "report_texts.h"

/// The port a network printer's address means when it names none (raw printing).
inline constexpr int kRawPrintPort = 9100;

/// "host:port" for a typed target: white space trimmed, ":9100" added when no
/// port is given; empty unless the host is a numeric IPv4 address or an IPv6
/// one ("[v6]:port", "[v6]", or bare, which is all address: "[v6]:9100") and
/// the port a number from 1 to 65535. The agent's --add-lan reads the same forms.
std::string printer_endpoint(const std::string& target);

/// The page's answer to an address check: {"address","reachable","hindi",
/// "english"}, the texts empty when something answered.
nlohmann::ordered_json address_check_json(const std::string& endpoint, bool reachable);

/// True when a TCP connection to `endpoint` ("host:port") opens within a few
/// seconds; it is closed at once, nothing sent. Blocks: callers stay off the UI thread.
bool printer_answers(const std::string& endpoint);

/// "No printer answered at {endpoint}. Check the address and that the printer is on. Save it anyway?"
TextPair unreachable_warning(const std::string& endpoint);
