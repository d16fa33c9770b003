#include "printer_reports.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
  std::string l = lower(text);
  return std::any_of(needles.begin(), needles.end(), [&](const char* n) { return l.find(n) != std::string::npos; });
}

std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t int_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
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
    {"out of paper", {"Kagaz khatam", "Out of paper"}, {"Printer mein kagaz khatam", "Printer out of paper"}},
    {"cover open", {"Cover khula hai", "Cover open"}, {"Printer ka cover khula hai", "Printer cover open"}},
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
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("printers") || !doc["printers"].is_array()) return reports;
  for (const nlohmann::json& p : doc["printers"]) {
    if (!p.is_object()) continue;
    PrinterReport r;
    r.printer_id = int_member(p, "printer_id");
    r.name = string_member(p, "name");
    r.type = string_member(p, "type");
    r.address = string_member(p, "address");
    if (r.printer_id == 0 && r.address.empty()) continue;
    r.job_id = int_member(p, "job_id");
    r.printed = string_member(p, "outcome") == "printed";
    r.confirmed = p.value("confirmed", false) == true;
    r.error = string_member(p, "error");
    r.condition = string_member(p, "printer_status");
    r.time = string_member(p, "time");
    reports.push_back(std::move(r));
  }
  return reports;
}

bool failed_to_reach(const PrinterReport& report) {
  if (report.printed) return false;
  return contains_any(report.error, {"connect", "refused", "no such host", "unreachable", "timed out", "timeout",
                                     "no route", "could not resolve"});
}

TextPair condition_text(const PrinterReport& report) {
  if (const Condition* c = find_condition(report.condition)) return c->state;
  if (failed_to_reach(report)) return kUnreachable;
  return {"Pata nahi", "Unknown"};
}

TextPair outcome_text(const PrinterReport& report) {
  if (report.printed) return {"Chhap gaya", "Printed"};
  if (const Condition* c = find_condition(report.condition); c && !c->cause.english.empty() &&
                                                             report.condition != "ready")
    return c->cause;
  if (failed_to_reach(report)) return {"Printer tak nahi pahunch paaye", "Printer not reachable (" + report.error + ")"};
  return {"Print nahi hua", report.error.empty() ? "Print failed" : report.error};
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

std::string printer_problems(const std::vector<PrinterReport>& reports) {
  std::string text;
  for (const PrinterReport& r : reports) {
    if (r.printed) continue;
    if (!text.empty()) text += "; ";
    // The menu has one line: the cause without the system's wording.
    std::string cause = failed_to_reach(r) ? "Printer not reachable" : outcome_text(r).english;
    text += (r.name.empty() ? r.address : r.name) + ": " + cause;
  }
  return text;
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
                    {"condition_hi", condition.hindi},
                    {"condition_en", condition.english},
                    {"outcome_hi", outcome.hindi},
                    {"outcome_en", outcome.english}});
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
