/*
 * Carries out the setup page's printer commands and lists them by name for dispatch. A call is
 * looked up with find_printer_command, its row's argument function fills a PrinterCall from the
 * JSON, and the row's handler passes those fields to the matching printer_* function. Each outcome
 * is built by resolve, as JSON text, or by reject, as plain text. Handlers may block on the agent,
 * the network or a sleep, which is why the rows name the thread they need.
 */
#include "printer_commands.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "address_check.h"
#include "agent_process.h"
#include "agent_status.h"
#include "bridge_call.h"
#include "file_text.h"
#include "printer_command_rules.h"
#include "printer_reports.h"

namespace {

using ordered_json = nlohmann::ordered_json;

std::string to_json_text(const ordered_json& value) {
  // Compact output with non-ASCII characters left as they are. The replace handler puts U+FFFD in
  // place of invalid UTF-8; the default handler would throw, and names and agent output may hold
  // such bytes.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Strings and nullptr convert to JSON values here, so the text OK is sent with its quotes as a
// JSON string and nullptr as null.
CommandOutcome resolve(const ordered_json& value) { return CommandOutcome{true, to_json_text(value), ""}; }
CommandOutcome reject(const std::string& error) { return CommandOutcome{false, "", error}; }

}  // namespace

CommandOutcome printer_status(const AgentPaths& paths) {
  AgentStatus s = read_agent_status(paths);
  // Each inner pair starts with a string, which makes the library build an object instead of an
  // array; ordered_json keeps the keys in this order.
  ordered_json object = {{"agent_found", s.agent_found}, {"configured", s.configured}, {"running", s.running},
                         {"store", s.store},             {"station", s.station},       {"pc_name", s.pc_name},
                         {"server", s.server}};
  return resolve(object);
}

CommandOutcome printer_list(const AgentPaths& paths) {
  Result<std::string> run = run_agent(paths, {"--list-printers", "--json"}, std::nullopt);
  if (!run.ok()) return reject(run.error());
  std::string line = listing_line(run.value());
  // The parser's message names the line and column of the fault; it is the
  // agent's output that is wrong, not the user's input.
  try {
    // Parsing before answering ensures that the page gets valid JSON. When the agent printed no
    // listing, listing_line supplies "{}" and the page receives an empty object, not an error.
    return resolve(ordered_json::parse(line));
  } catch (const ordered_json::parse_error& e) {
    return reject(std::string("Unexpected agent output: ") + e.what());
  }
}

CommandOutcome printer_pair(const AgentPaths& paths, const std::string& user, const std::string& password,
                            const std::string& station) {
  AgentCall call = pair_call(user, password, station, paths.server);
  if (!call.error.empty()) return reject(call.error);
  Result<std::string> run = run_agent(paths, call.options, password);
  if (!run.ok()) return reject(run.error());
  return resolve(confirmation_line(run.value()));
}

CommandOutcome printer_add(const AgentPaths& paths, const std::string& kind, const std::string& target, uint32_t paper) {
  AgentCall call = add_call(kind, target, paper);
  if (!call.error.empty()) return reject(call.error);
  Result<std::string> run = run_agent(paths, call.options, std::nullopt);
  if (!run.ok()) return reject(run.error());
  return resolve(confirmation_line(run.value()));
}

CommandOutcome printer_restart(const AgentPaths& paths) {
  // The result is examined only after the pause, so a failed restart takes the extra 800 ms too.
  // The pause also has to end before and_status_changed calls its callback, which happens once
  // this function has returned.
  Result<Done> run = restart_agent(paths);
  // Give the service manager a moment to start the agent before the label reads its state.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (!run.ok()) return reject(run.error());
  return resolve(nullptr);
}

CommandOutcome printer_test(const AgentPaths& paths) {
  Result<std::string> run = run_agent(paths, {"--test"}, std::nullopt);
  if (!run.ok()) return reject(run.error());
  // The agent's whole output, trimmed, becomes one JSON string.
  return resolve(trim_space(run.value()));
}

CommandOutcome printer_report(const AgentPaths& paths) {
  std::string text = read_file_or_empty(status_file_path(paths.config));
  // printer_reports_json returns text, so it is parsed back into a value; given to resolve
  // directly, it would reach the page as one quoted string.
  return resolve(ordered_json::parse(printer_reports_json(parse_printer_reports(text))));
}

CommandOutcome printer_check_address(const std::string& target) {
  std::string endpoint = printer_endpoint(target);
  if (endpoint.empty()) return reject("Enter the printer IP.");
  // What printer_answers finds goes into the JSON, so a printer that does not answer still
  // resolves the promise; only an empty endpoint rejects it.
  return resolve(ordered_json::parse(address_check_json(endpoint, printer_answers(endpoint))));
}

namespace {

// Arguments are ignored here, so surplus ones do not make the call fail.
bool no_args(const nlohmann::json&, std::string_view, PrinterCall*, std::string*) { return true; }

bool pair_args(const nlohmann::json& args, std::string_view command, PrinterCall* call, std::string* error) {
  // The chain stops at the first argument that cannot be decoded, so the error is about that one
  // and later fields keep their defaults.
  return decode_string_arg(args, command, "user", &call->user, error) &&
         decode_string_arg(args, command, "password", &call->password, error) &&
         decode_string_arg(args, command, "station", &call->station, error);
}

bool add_args(const nlohmann::json& args, std::string_view command, PrinterCall* call, std::string* error) {
  return decode_string_arg(args, command, "kind", &call->kind, error) &&
         decode_string_arg(args, command, "target", &call->target, error) &&
         decode_u32_arg(args, command, "paper", &call->paper, error);
}

bool target_arg(const nlohmann::json& args, std::string_view command, PrinterCall* call, std::string* error) {
  return decode_string_arg(args, command, "target", &call->target, error);
}

// Pairing and restarting change what the menu's status item says.
CommandOutcome and_status_changed(CommandOutcome outcome, const CommandContext& context) {
  // The outcome is already computed when this runs, so the callback sees the state after the
  // command. It is called after a failure too, on the thread that ran the command, and skipped
  // when none is set.
  if (context.status_changed) context.status_changed();
  return outcome;
}

}  // namespace

// The array size has to follow the number of rows: a row too many does not compile, while a
// missing one leaves an empty entry at the end. The blocking commands are marked Background so
// that the window stays responsive; closing a window is marked Ui.
const PrinterCommand kPrinterCommands[9] = {
    {"printer_status", no_args, [](const PrinterCall&, const CommandContext& x) { return printer_status(x.paths); },
     CommandThread::Background},
    {"printer_list", no_args, [](const PrinterCall&, const CommandContext& x) { return printer_list(x.paths); },
     CommandThread::Background},
    {"printer_pair", pair_args,
     [](const PrinterCall& c, const CommandContext& x) {
       return and_status_changed(printer_pair(x.paths, c.user, c.password, c.station), x);
     },
     CommandThread::Background},
    {"printer_add", add_args,
     [](const PrinterCall& c, const CommandContext& x) { return printer_add(x.paths, c.kind, c.target, c.paper); },
     CommandThread::Background},
    {"printer_restart", no_args,
     [](const PrinterCall&, const CommandContext& x) { return and_status_changed(printer_restart(x.paths), x); },
     CommandThread::Background},
    {"printer_test", no_args, [](const PrinterCall&, const CommandContext& x) { return printer_test(x.paths); },
     CommandThread::Background},
    {"printer_close", no_args,
     [](const PrinterCall&, const CommandContext& context) { return context.close_calling_window(); },
     CommandThread::Ui},
    {"printer_report", no_args, [](const PrinterCall&, const CommandContext& x) { return printer_report(x.paths); },
     CommandThread::Background},
    {"printer_check_address", target_arg,
     [](const PrinterCall& c, const CommandContext&) { return printer_check_address(c.target); },
     CommandThread::Background},
};

const PrinterCommand* find_printer_command(std::string_view name) {
  // Names are compared exactly, including case. The pointer returned refers to the static table,
  // so it stays valid and must not be freed; an unknown name gives nullptr.
  for (const PrinterCommand& command : kPrinterCommands)
    if (command.name == name) return &command;
  return nullptr;
}
