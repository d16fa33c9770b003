/*
 * Carries out what the printer setup page asks for, through a table that binds a command name to a
 * decoder, a body and the thread it runs on. The decoder turns the page's JSON into a BridgeCall,
 * and the body takes those fields as they stand, so decoding has to come first. Bodies either run
 * the agent and reshape its output, read the agent's status file, probe an address or use a
 * callback from the CommandContext. Success travels back as JSON text and failure as plain text,
 * which is why answers go through resolve and refusals through reject.
 */
#include "bridge_commands.h"

#include "auto_print_off.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "address_check.h"
#include "agent_process.h"
#include "agent_status.h"
#include "bridge_args.h"
#include "file_text.h"
#include "printer_command_rules.h"
#include "printer_reports.h"
#include "report_texts.h"
#include "reports_json.h"
#include "server_connection.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// Text from outside may hold bytes that are not valid UTF-8. The replace handler writes U+FFFD for
// them, where the default handler would throw in the middle of an answer.
std::string to_json_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A string is encoded too: the text Done leaves here as "Done" with its quotes, so the page can
// parse any successful answer as JSON. A rejection is not encoded.
CommandOutcome resolve(const ordered_json& value) { return to_json_text(value); }
CommandOutcome reject(const std::string& error) { return Error{error}; }

}  // namespace

CommandOutcome printer_status(const AgentPaths& paths) {
  AgentStatus s = read_agent_status(paths);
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
    // The ordered type keeps the members in the order the agent wrote them. A plain json copy is
    // enough for picking out the names below.
    ordered_json listing = ordered_json::parse(line);
    // What the listing says of auto-print is what the menu's status item says between listings.
    std::optional<std::vector<std::string>> off = auto_print_off_names(nlohmann::json(listing));
    // An unpaired agent's listing gives nullopt and leaves the names from the last paired listing
    // in place; an empty list does overwrite them. The listing is answered whether or not the save
    // succeeds.
    if (off) save_auto_print_off(auto_print_off_path(paths.config), *off);
    return resolve(listing);
  } catch (const ordered_json::parse_error& e) {
    return reject(std::string("Unexpected agent output: ") + e.what());
  }
}

CommandOutcome printer_find(const AgentPaths& paths) {
  Result<std::string> run = run_agent(paths, {"--find-printers", "--json"}, std::nullopt);
  if (!run.ok()) return reject(run.error());
  // Parsing without exceptions turns bad output into a discarded value, which fails the object
  // check, so the refusal quotes the agent's line instead of a parser message. Plain json sorts
  // members by key, so the page gets "connections" before "printers" whatever order the agent
  // used.
  nlohmann::json listing = nlohmann::json::parse(listing_line(run.value()), nullptr, false);
  if (!listing.is_object() || !listing.contains("printers")) return reject("Unexpected agent output: " + listing_line(run.value()));
  return resolve(listing);
}

CommandOutcome printer_pair(const AgentPaths& paths, const std::string& user, const std::string& password,
                            const std::string& station) {
  AgentCall call = pair_call(user, password, station, paths.server);
  // A call refused while its arguments are being built is answered here, before the agent is
  // started.
  if (!call.ok()) return reject(call.error());
  // The password is also handed over as the third argument, where the other bodies pass nullopt.
  Result<std::string> run = run_agent(paths, call.value(), password);
  if (!run.ok()) return reject(run.error());
  return resolve(confirmation_line(run.value()));
}

CommandOutcome printer_add(const AgentPaths& paths, const std::string& kind, const std::string& target, uint32_t paper,
                           const std::string& name) {
  AgentCall call = add_call(kind, target, paper, name);
  if (!call.ok()) return reject(call.error());
  Result<std::string> run = run_agent(paths, call.value(), std::nullopt);
  if (!run.ok()) return reject(run.error());
  return resolve(confirmation_line(run.value()));
}

CommandOutcome printer_restart(const AgentPaths& paths) {
  // The result is held back until after the wait, so a failed restart is also answered some 800 ms
  // later. The wait blocks its thread, which is one reason the table runs this command in the
  // background.
  Result<Done> run = restart_agent(paths);
  // Give the service manager a moment to start the agent before the label reads its state.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (!run.ok()) return reject(run.error());
  // The page receives the JSON text null: success with nothing to tell.
  return resolve(nullptr);
}

CommandOutcome printer_test(const AgentPaths& paths, const std::string& printer) {
  AgentCall call = test_call(printer);
  if (!call.ok()) return reject(call.error());
  Result<std::string> run = run_agent(paths, call.value(), std::nullopt);
  if (!run.ok()) return reject(run.error());
  return resolve(trim_space(run.value()));
}

CommandOutcome printer_report(const AgentPaths& paths) {
  std::string text = read_file_or_empty(status_file_path(paths.config));
  return resolve(printer_reports_json(parse_printer_reports(text)));
}

// How the agent stands with the Tillwise server, in the cashier's words.
CommandOutcome printer_connection(const AgentPaths& paths) {
  std::string text = read_file_or_empty(status_file_path(paths.config));
  return resolve(server_connection_json(parse_server_connection(text)));
}

CommandOutcome printer_check_address(const std::string& target, std::mutex* one_at_a_time) {
  // An empty endpoint means the target was not accepted. This is tested before the lock, so a
  // mistyped address gets its own message even while another check is running.
  std::string endpoint = printer_endpoint(target);
  if (endpoint.empty()) return reject("Enter the printer's IP address, for example 192.168.1.50 or 192.168.1.50:9100.");
  // Declared outside the if so that the lock lasts until the function returns, which covers the
  // probe in the return statement. With a null mutex it stays empty and nothing is limited.
  std::unique_lock<std::mutex> running;
  if (one_at_a_time) {
    // Trying instead of waiting keeps repeated clicks from queueing up blocked threads; the later
    // call is refused at once.
    running = std::unique_lock<std::mutex>(*one_at_a_time, std::try_to_lock);
    if (!running.owns_lock()) return reject("Another address check is running; try again in a moment.");
  }
  return resolve(address_check_json(endpoint, printer_answers(endpoint)));
}

namespace {

// Runs a checked agent call; answers with `answer` of its output.
CommandOutcome run_call(const AgentPaths& paths, const AgentCall& call, std::string (*answer)(const std::string&)) {
  // The shared path for commands whose answer is a piece of the agent's output: a refused call
  // ends here, a failed run ends two lines down, and `answer` (confirmation_line or trim_space)
  // picks the text to return.
  if (!call.ok()) return reject(call.error());
  Result<std::string> run = run_agent(paths, call.value(), std::nullopt);
  if (!run.ok()) return reject(run.error());
  return resolve(answer(run.value()));
}

CommandOutcome printer_support_report(const BridgeCall&, const CommandContext& context) {
  // The callback may be unset, and calling an empty std::function would throw.
  if (!context.save_support_report) return reject("The support report cannot be saved from here.");
  Result<std::string> saved = context.save_support_report();
  if (!saved.ok()) return reject(saved.error());
  return resolve(ordered_json{{"path", saved.value()}});
}

CommandOutcome printer_recent(const BridgeCall&, const CommandContext& context) {
  Result<std::string> run = run_agent(context.paths, {"--recent", "--json"}, std::nullopt);
  if (!run.ok()) return reject(run.error());
  nlohmann::json listing = nlohmann::json::parse(listing_line(run.value()), nullptr, false);
  // Only the outer object is required. If "recent" or "held" is absent, its list is answered
  // empty, so the page finds both members in any successful answer.
  if (!listing.is_object()) return reject("Unexpected agent output: " + listing_line(run.value()));
  // Recent jobs get the same plain words as the printers' last jobs.
  std::vector<PrinterReport> jobs =
      listing.contains("recent") ? printer_entries(listing["recent"]) : std::vector<PrinterReport>{};
  // Held receipts get their cause in the same words as a printer's state.
  ordered_json held = ordered_json::array();
  if (listing.contains("held") && listing["held"].is_array()) {
    for (const nlohmann::json& h : listing["held"]) {
      if (!h.is_object()) continue;
      PrinterReport cause;
      // A missing or non-text cause becomes "", and the words are then those condition_text gives
      // for an empty condition.
      cause.condition = h.contains("cause") && h["cause"].is_string() ? h["cause"].get<std::string>() : "";
      TextPair words = condition_text(cause);
      // Copies the agent's entry whole, so its own fields, the original cause among them, reach
      // the page beside the two added texts.
      ordered_json entry(h);
      entry["cause_hi"] = words.hindi;
      entry["cause_en"] = words.english;
      held.push_back(entry);
    }
  }
  ordered_json out;
  out["held"] = held;
  out["recent"] = printer_reports_json(jobs);
  return resolve(out);
}

CommandOutcome printer_print_held(const BridgeCall& call, const CommandContext& context) {
  return run_call(context.paths, print_held_call(call.job), confirmation_line);
}

CommandOutcome printer_discard_held(const BridgeCall& call, const CommandContext& context) {
  return run_call(context.paths, discard_held_call(call.job), confirmation_line);
}

// A stopped queue enabled and accepting jobs again.
CommandOutcome printer_resume_queue(const BridgeCall& call, const CommandContext& context) {
  return run_call(context.paths, resume_queue_call(call.queue), confirmation_line);
}

}  // namespace

CommandOutcome printer_stop_auto(const AgentPaths& paths, const std::string& printer) {
  // The kept list of auto-print names is not touched here; it changes when printer_list next saves
  // a listing.
  return run_call(paths, stop_auto_call(printer), trim_space);
}

CommandOutcome printer_start_auto(const AgentPaths& paths, const std::string& printer) {
  return run_call(paths, start_auto_call(printer), trim_space);
}

namespace {

// Whatever the page sent as arguments is ignored, so extra members cause no refusal.
Result<BridgeCall> no_args(const nlohmann::json&, std::string_view) { return BridgeCall{}; }

// A call with the text arguments `keys` of `command` read into the fields they name.
Result<BridgeCall> text_args(const nlohmann::json& args, std::string_view command,
                             std::initializer_list<std::pair<const char*, std::string BridgeCall::*>> keys) {
  // The command pointer stays null here, since a decoder knows its command by name alone; binding
  // the call to its table entry is left to the caller.
  BridgeCall call;
  // Keys are read in the order given and the first bad one decides the refusal: a printer_pair
  // call lacking both "user" and "password" is refused for "user".
  for (const auto& [key, field] : keys) {
    Result<std::string> value = decode_string_arg(args, command, key);
    if (!value.ok()) return Error{value.error()};
    // The pointer to member selects the field, so a new text argument needs just a pair in the
    // list and a field in BridgeCall.
    call.*field = std::move(value).value();
  }
  return call;
}

Result<BridgeCall> pair_args(const nlohmann::json& args, std::string_view command) {
  return text_args(args, command,
                   {{"user", &BridgeCall::user}, {"password", &BridgeCall::password}, {"station", &BridgeCall::station}});
}

Result<BridgeCall> add_args(const nlohmann::json& args, std::string_view command) {
  // Arguments are checked as kind, target, paper, then name, and the first failure is the one
  // reported.
  Result<BridgeCall> call = text_args(args, command, {{"kind", &BridgeCall::kind}, {"target", &BridgeCall::target}});
  if (!call.ok()) return call;
  Result<uint32_t> paper = decode_u32_arg(args, command, "paper");
  if (!paper.ok()) return Error{paper.error()};
  BridgeCall with_paper = std::move(call).value();
  with_paper.paper = paper.value();
  // The printer's name is optional: without one the agent names it by its address.
  if (args.is_object() && args.contains("name")) {
    Result<std::string> name = decode_string_arg(args, command, "name");
    if (!name.ok()) return Error{name.error()};
    with_paper.name = std::move(name).value();
  }
  return with_paper;
}

Result<BridgeCall> rename_args(const nlohmann::json& args, std::string_view command) {
  return text_args(args, command, {{"printer", &BridgeCall::printer}, {"name", &BridgeCall::name}});
}

Result<BridgeCall> printer_arg(const nlohmann::json& args, std::string_view command) {
  return text_args(args, command, {{"printer", &BridgeCall::printer}});
}

// The printer is optional: without one every printer of the station is meant.
Result<BridgeCall> optional_printer_arg(const nlohmann::json& args, std::string_view command) {
  // Arguments that are not an object count as no printer given. The field then stays "", which
  // printer_test takes as every printer. A "printer" of the wrong kind is refused by printer_arg.
  if (!args.is_object() || !args.contains("printer")) return BridgeCall{};
  return printer_arg(args, command);
}

Result<BridgeCall> job_arg(const nlohmann::json& args, std::string_view command) {
  return text_args(args, command, {{"job", &BridgeCall::job}});
}

Result<BridgeCall> queue_arg(const nlohmann::json& args, std::string_view command) {
  return text_args(args, command, {{"queue", &BridgeCall::queue}});
}

Result<BridgeCall> target_arg(const nlohmann::json& args, std::string_view command) {
  return text_args(args, command, {{"target", &BridgeCall::target}});
}

// A body that needs only the agent's paths, as a table entry.
template <CommandOutcome (*body)(const AgentPaths&)>
CommandOutcome with_paths(const BridgeCall&, const CommandContext& context) {
  // The body is a template argument, so with_paths<printer_status> is an ordinary function that
  // fits the table's run pointer; a lambda capturing the body would not.
  return body(context.paths);
}

// Pairing and restarting change what the menu's status item says.
CommandOutcome and_status_changed(CommandOutcome outcome, const CommandContext& context) {
  // The outcome arrives as an argument, so the body has already finished when the shell is told to
  // look again. It is told after a failure too, since a failed command may still have changed
  // something.
  if (context.status_changed) context.status_changed();
  return outcome;
}

}  // namespace

// The table itself: its size is what it holds.
const BridgeCommand kBridgeCommands[] = {
    {"printer_status", no_args, with_paths<printer_status>, CommandThread::Background},
    {"printer_list", no_args,
     [](const BridgeCall&, const CommandContext& context) {
       // A listing may find a printer's auto-print switched off or on again.
       return and_status_changed(printer_list(context.paths), context);
     },
     CommandThread::Background},
    {"printer_pair", pair_args,
     [](const BridgeCall& c, const CommandContext& context) {
       // The lambdas in this table must stay without captures to convert to plain function
       // pointers; what they need comes through the call and the context.
       return and_status_changed(printer_pair(context.paths, c.user, c.password, c.station), context);
     },
     CommandThread::Background},
    {"printer_add", add_args,
     [](const BridgeCall& c, const CommandContext& context) {
       return printer_add(context.paths, c.kind, c.target, c.paper, c.name);
     },
     CommandThread::Background},
    {"printer_restart", no_args,
     [](const BridgeCall&, const CommandContext& context) {
       // The notice follows the wait inside printer_restart, so the status is read once the agent
       // has had time to start.
       return and_status_changed(printer_restart(context.paths), context);
     },
     CommandThread::Background},
    {"printer_test", optional_printer_arg,
     [](const BridgeCall& c, const CommandContext& context) { return printer_test(context.paths, c.printer); },
     CommandThread::Background},
    {"printer_close", no_args,
     [](const BridgeCall&, const CommandContext& context) {
       // A closed window changes what the status item should say.
       CommandOutcome closed = context.close_calling_window();
       // Unlike pairing and restarting, a failed close reports no change, because the window is
       // still open. This entry runs on the UI thread, where windows have to be closed, and needs
       // close_calling_window to be set.
       return closed.ok() ? and_status_changed(std::move(closed), context) : closed;
     },
     CommandThread::Ui},
    {"printer_report", no_args, with_paths<printer_report>, CommandThread::Background},
    {"printer_connection", no_args, with_paths<printer_connection>, CommandThread::Background},
    {"printer_check_address", target_arg,
     [](const BridgeCall& c, const CommandContext& context) {
       // The mutex belongs to the context, so calls share the limit only if their contexts point
       // at the same one.
       return printer_check_address(c.target, context.address_check);
     },
     CommandThread::Background},
    {"printer_stop_auto", printer_arg,
     [](const BridgeCall& c, const CommandContext& context) { return printer_stop_auto(context.paths, c.printer); },
     CommandThread::Background},
    {"printer_start_auto", printer_arg,
     [](const BridgeCall& c, const CommandContext& context) { return printer_start_auto(context.paths, c.printer); },
     CommandThread::Background},
    {"printer_support_report", no_args, printer_support_report, CommandThread::Background},
    {"printer_recent", no_args, printer_recent, CommandThread::Background},
    {"printer_print_held", job_arg, printer_print_held, CommandThread::Background},
    {"printer_discard_held", job_arg, printer_discard_held, CommandThread::Background},
    {"printer_find", no_args, with_paths<printer_find>, CommandThread::Background},
    {"printer_rename", rename_args,
     [](const BridgeCall& c, const CommandContext& context) {
       return run_call(context.paths, rename_call(c.printer, c.name), confirmation_line);
     },
     CommandThread::Background},
    {"printer_resume_queue", queue_arg, printer_resume_queue, CommandThread::Background},
};

// The array has static lifetime, so this span, and the entry pointers kept in BridgeCall, stay
// valid while the program runs.
std::span<const BridgeCommand> bridge_command_table() { return kBridgeCommands; }

// Names match exactly, including case, and the first match wins, so a second entry with the same
// name would never be reached. Callers must handle nullptr for an unknown name.
const BridgeCommand* find_bridge_command(std::string_view name) {
  for (const BridgeCommand& command : kBridgeCommands)
    if (command.name == name) return &command;
  return nullptr;
}
