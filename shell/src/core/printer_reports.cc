#include "printer_reports.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "json_members.h"

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
  std::string l = lower(text);
  return std::any_of(needles.begin(), needles.end(), [&](const char* n) { return l.find(n) != std::string::npos; });
}

// The agent's printer conditions, as the shop user reads them.
struct Condition {
  const char* agent;
  TextPair state;  // what the printer is
  TextPair cause;  // why a job failed on it
};
const Condition kConditions[] = {
    {"ready", {"Taiyaar", "Ready"}, {"Printer taiyaar tha, phir bhi print nahi hua", "Printer was ready but did not print"}},
    {"paper near end", {"Kagaz kam hai", "Paper low"}, {"Printer mein kagaz kam hai", "Printer paper low"}},
    {"out of paper", {"Kagaz khatam", "Out of paper"}, {"Printer mein kagaz khatam", "Out of paper"}},
    {"cover open", {"Cover khula hai", "Cover open"}, {"Printer ka cover khula hai", "Cover open"}},
    {"offline", {"Offline", "Offline"}, {"Printer offline hai", "Printer offline"}},
    {"error", {"Printer mein kharabi", "Printer error"}, {"Printer mein kharabi", "Printer error"}},
    {"no status channel", {"Status nahi batata", "No status reported"}, {"", ""}},
};

const Condition* find_condition(const std::string& name) {
  for (const Condition& c : kConditions)
    if (name == c.agent) return &c;
  return nullptr;
}

const TextPair kUnreachable{"Printer tak nahi pahunch paaye", "Not reachable"};

}  // namespace

std::string status_file_path(const std::string& config_path) {
  size_t slash = config_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : config_path.substr(0, slash);
  if (folder.empty()) folder = "/";
  return (folder == "/" ? "" : folder) + "/status.json";
}

std::vector<PrinterReport> parse_printer_reports(const std::string& text) {
  std::vector<PrinterReport> reports;
  nlohmann::json doc = parse_file_json(text);
  if (!doc.is_object()) return reports;
  auto printers = doc.find("printers");
  if (printers == doc.end() || !printers->is_array()) return reports;
  for (const nlohmann::json& p : *printers) {
    if (!p.is_object()) continue;
    PrinterReport r;
    r.printer_id = integer_member(p, "printer_id");
    r.name = text_member(p, "name");
    r.type = text_member(p, "type");
    r.address = text_member(p, "address");
    if (r.printer_id == 0 && r.address.empty()) continue;
    r.job_id = integer_member(p, "job_id");
    r.printed = text_member(p, "outcome") == "printed";
    r.confirmed = bool_member(p, "confirmed");
    r.error = text_member(p, "error");
    r.condition = text_member(p, "printer_status");
    r.time = text_member(p, "time");
    r.source = text_member(p, "source");
    r.ref = text_member(p, "label");  // what the cashier knows the receipt by ("INV-000004")
    reports.push_back(std::move(r));
  }
  return reports;
}

std::vector<PrinterReport> parse_held_receipts(const std::string& text) {
  std::vector<PrinterReport> held;
  nlohmann::json doc = parse_file_json(text);
  if (!doc.is_object()) return held;
  auto printers = doc.find("held");
  if (printers == doc.end() || !printers->is_object()) return held;
  // The printer's name and number come from its entry, when it has one.
  std::map<std::string, PrinterReport> known;
  for (const PrinterReport& r : parse_printer_reports(text)) known[r.type + " " + r.address] = r;
  for (auto it = printers->begin(); it != printers->end(); ++it) {
    if (!it.value().is_array()) continue;
    // The key is "TYPE ADDRESS", as the agent names a printer.
    std::string key = it.key();
    size_t space = key.find(' ');
    for (const nlohmann::json& h : it.value()) {
      if (!h.is_object()) continue;
      PrinterReport r;
      r.type = space == std::string::npos ? "" : key.substr(0, space);
      r.address = space == std::string::npos ? key : key.substr(space + 1);
      r.job_id = integer_member(h, "job_id");
      r.condition = text_member(h, "cause");
      r.time = text_member(h, "since");
      r.source = text_member(h, "source");
      r.ref = text_member(h, "label");
      r.held = true;
      if (auto entry = known.find(key); entry != known.end()) {
        r.name = entry->second.name;
        r.printer_id = entry->second.printer_id;
      }
      held.push_back(std::move(r));
    }
  }
  return held;
}

bool printer_in_fault(const PrinterReport& report) {
  return report.condition == "out of paper" || report.condition == "cover open" || report.condition == "offline" ||
         report.condition == "error";
}

bool failed_to_reach(const PrinterReport& report) {
  if (report.printed) return false;
  return contains_any(report.error, {"connect", "refused", "no such host", "unreachable", "timed out", "timeout",
                                     "no route", "could not resolve", "lookup"});
}

std::string printer_label(const PrinterReport& report) {
  return report.name.empty() ? report.address : report.name;
}

TextPair condition_text(const PrinterReport& report) {
  if (const Condition* c = find_condition(report.condition)) return c->state;
  if (failed_to_reach(report)) return kUnreachable;
  return {"Pata nahi", "Unknown"};
}

TextPair cause_text(const PrinterReport& report) {
  if (const Condition* c = find_condition(report.condition); c && !c->cause.english.empty() &&
                                                             report.condition != "ready")
    return c->cause;
  if (failed_to_reach(report)) {
    if (contains_any(report.error, {"refused"}))
      return {"Printer ne connection mana kar diya", "The printer refused the connection"};
    return {report.address + " par koi jawab nahi deta", "Nothing answers at " + report.address};
  }
  if (contains_any(report.error, {"queue"}) && contains_any(report.error, {"stopped", "not accepting", "disabled"}))
    return {"Print queue ruki hui hai", "The print queue is stopped"};
  // The agent named a condition in its text only (an older agent, a fault while printing).
  for (const Condition& c : kConditions) {
    if (c.cause.english.empty() || std::string(c.agent) == "ready") continue;
    if (contains_any(report.error, {c.agent})) return c.cause;
  }
  if (report.condition == "ready") return find_condition("ready")->cause;
  return {"Print nahi hua", "Print failed"};
}

TextPair outcome_text(const PrinterReport& report) {
  if (report.printed) return {"Chhap gaya", "Printed"};
  return cause_text(report);
}

std::vector<PrinterReport> new_failures(const std::vector<PrinterReport>& before,
                                        const std::vector<PrinterReport>& now) {
  std::vector<PrinterReport> fresh;
  for (const PrinterReport& r : now) {
    if (r.printed) continue;
    bool known = std::any_of(before.begin(), before.end(), [&](const PrinterReport& b) {
      return !b.printed && b.type == r.type && b.address == r.address && b.job_id == r.job_id && b.time == r.time;
    });
    if (!known) fresh.push_back(r);
  }
  return fresh;
}

std::vector<TextPair> printer_problems(const std::vector<PrinterReport>& reports) {
  std::vector<TextPair> problems;
  for (const PrinterReport& r : reports) {
    if (r.printed && !printer_in_fault(r)) continue;
    TextPair cause = cause_text(r);
    problems.push_back({printer_label(r) + ": " + cause.hindi, printer_label(r) + ": " + cause.english});
  }
  return problems;
}

std::string printer_reports_json(const std::vector<PrinterReport>& reports) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PrinterReport& r : reports) {
    TextPair condition = condition_text(r), outcome = outcome_text(r);
    list.push_back({{"printer_id", r.printer_id},
                    {"name", r.name},
                    {"type", r.type},
                    {"address", r.address},
                    {"job_id", r.job_id},
                    {"outcome", r.printed ? "printed" : "failed"},
                    {"confirmed", r.confirmed},
                    {"error", r.error},
                    {"condition", r.condition},
                    {"time", r.time},
                    {"source", r.source},
                    {"ref", r.ref},
                    {"details", r.printed ? "" : r.error},
                    {"condition_hi", condition.hindi},
                    {"condition_en", condition.english},
                    {"outcome_hi", outcome.hindi},
                    {"outcome_en", outcome.english}});
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
