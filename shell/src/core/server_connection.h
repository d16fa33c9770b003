#pragma once
// How the agent stands with the Tillwise server, as its status file says
// ("server": state, since, error), and what the cashier is told of it: the
// cause in plain words in both languages with what to do. Read by the Printer
// menu's status item, the printer window and the one notification.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "report_texts.h"

struct ServerConnection {
  std::string state;  // "working", "token_rejected", ... or "" when the agent has not said
  std::string since;  // RFC 3339 UTC
  std::string error;  // the agent's own text of the latest failed request
};

/// The "server" member of a status file's text; empty when absent or damaged.
ServerConnection parse_server_connection(const std::string& status_text);

/// What stands between the PC and the server, for the cashier.
struct ConnectionProblem {
  TextPair words;  // the cause: "This PC must be connected to the shop again", ...
  TextPair todo;   // what to do: "Open Printer setup and log in again.", ...
  bool pair_again = false;  // Printer setup's pairing step puts it right
};

/// The cause and what to do as one sentence each ("CAUSE. TODO").
TextPair problem_sentence(const ConnectionProblem& problem);

/// The problem the state names; none while working or unknown.
std::optional<ConnectionProblem> connection_problem(const ServerConnection& connection);

/// The printer window's answer: state, since, problem_sentence (hindi,
/// english), pair_again and the agent's text as details; problem false when none.
nlohmann::ordered_json server_connection_json(const ServerConnection& connection);
