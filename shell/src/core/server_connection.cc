/*
 * Reads the server's state from the status file text and looks it up in a fixed table of problems
 * with their remedies. parse_server_connection supplies the state, connection_problem finds its
 * row, and server_connection_json joins both into the page's answer. A state without a row,
 * including "working" and the empty state of unreadable text, counts as no problem.
 */
#include "server_connection.h"

#include "json_members.h"
#include "plain_text.h"

namespace {

struct ProblemRow {
  const char* state;
  ConnectionProblem problem;
};

// Shared by the states that pairing again puts right. It must stay above kProblems, which copies
// it during initialization in order of definition.
const ConnectionProblem kPairAgain{{"Is PC ko dukaan se dobara jodna hoga", "This PC must be connected to the shop again"},
                                   {"Printer setup kholkar dobara login karein.", "Open Printer setup and log in again."},
                                   true};

const ProblemRow kProblems[] = {
    {"token_rejected", kPairAgain},
    {"station_gone", kPairAgain},
    {"plain_http", kPairAgain},
    {"clock_wrong",
     {{"PC ki tareekh aur samay galat ho sakte hain", "The PC's date and time may be wrong"},
      {"System settings mein inhe theek karein.", "Set them right in the system settings."},
      false}},
    {"not_print_service",
     {{"Tillwise server ki jagah Wi-Fi ya network ka login page jawab de raha hai",
       "A Wi-Fi or network login page answers instead of the Tillwise server"},
      {"Browser mein us page par login karein.", "Log in to it in the browser."},
      false}},
    {"certificate_untrusted",
     {{"Tillwise server ka connection bharosemand nahi hai", "The connection to the Tillwise server is not trusted"},
      {"Network check karein.", "Check the network."},
      false}},
    {"unreachable",
     {{"Tillwise server tak pahunch nahi ho rahi: server wapas aate hi bill print honge",
       "The Tillwise server cannot be reached: receipts will print when it is back"},
      {"Internet check karein.", "Check the internet."},
      false}},
};

}  // namespace

ServerConnection parse_server_connection(const std::string& status_text) {
  ServerConnection c;
  nlohmann::json doc = parse_file_json(status_text);
  // Text that is not a JSON object, or has no "server" object, gives an empty connection, which
  // later yields no problem.
  if (!doc.is_object()) return c;
  auto server = doc.find("server");
  if (server == doc.end() || !server->is_object()) return c;
  c.state = text_member(*server, "state");
  c.since = text_member(*server, "since");
  c.error = text_member(*server, "error");
  return c;
}

std::optional<ConnectionProblem> connection_problem(const ServerConnection& connection) {
  for (const ProblemRow& row : kProblems) {
    // The match is exact and case-sensitive, so a new agent state stays silent until it gets a
    // row.
    if (connection.state == row.state) return row.problem;
  }
  return std::nullopt;
}

TextPair problem_sentence(const ConnectionProblem& problem) {
  // The cause carries no full stop because the status item also shows it alone; the remedy brings
  // its own. The result reads "Cause. Remedy."
  return {problem.words.hindi + ". " + problem.todo.hindi, problem.words.english + ". " + problem.todo.english};
}

nlohmann::ordered_json server_connection_json(const ServerConnection& connection) {
  std::optional<ConnectionProblem> problem = connection_problem(connection);
  // Without a problem both sentences are empty strings, so the keys are present either way.
  TextPair sentence = problem ? problem_sentence(*problem) : TextPair{};
  // The agent's error is passed on only with a problem, through plain_line with a limit of 300;
  // otherwise "details" is empty even if an old error remains.
  return {{"state", connection.state},
          {"since", connection.since},
          {"problem", problem.has_value()},
          {"hindi", sentence.hindi},
          {"english", sentence.english},
          {"pair_again", problem && problem->pair_again},
          {"details", problem ? plain_line(connection.error, 300) : ""}};
}
