/*
 * Turns a printer report into bilingual texts for the cashier by combining the reported condition
 * with a search of the agent's error text for known phrases. outcome_text hands failed jobs to
 * cause_text, which tries the reported condition, then queue and network failures, then condition
 * names inside the error, and last a general text. condition_text and queue_action reuse some of
 * the same phrase tests, so changing a phrase can alter the state, cause and action shown
 * together.
 */
#include "report_texts.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each byte, perhaps part of a
  // UTF-8 character, passes through unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only the text is lowered, so needles must be written in lower case.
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
// Order matters when cause_text searches the error: the first name found wins, so the broad
// "error" follows the specific faults. "Cover open: device error" gives "Cover open". An empty
// cause keeps a row from explaining a failure.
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

bool printer_in_fault(const PrinterReport& report) {
  return report.condition == "out of paper" || report.condition == "cover open" || report.condition == "offline" ||
         report.condition == "error";
}

// The agent's texts about a CUPS queue ("printer queue Counter is stopped: ...").
bool queue_stopped(const PrinterReport& report) {
  return !report.printed && contains_any(report.error, {"queue"}) &&
         contains_any(report.error, {"stopped", "not accepting", "disabled"});
}

bool queue_removed(const PrinterReport& report) {
  return !report.printed && contains_any(report.error, {"printer queue"}) &&
         contains_any(report.error, {"no longer exists"});
}

bool queue_printer_not_connected(const PrinterReport& report) {
  return !report.printed && contains_any(report.error, {"printer queue"}) &&
         contains_any(report.error, {"not connected"});
}

bool failed_to_reach(const PrinterReport& report) {
  // "not connected" contains "connect", so without this exclusion a queue's unplugged printer
  // would count as an address that does not answer.
  if (report.printed || queue_printer_not_connected(report)) return false;
  return contains_any(report.error, {"connect", "refused", "no such host", "unreachable", "timed out", "timeout",
                                     "no route", "could not resolve", "lookup"});
}

std::string printer_label(const PrinterReport& report) {
  return report.name.empty() ? report.address : report.name;
}

TextPair condition_text(const PrinterReport& report) {
  // A known condition wins over the error text; an empty or unknown one falls through.
  if (const Condition* c = find_condition(report.condition)) return c->state;
  if (failed_to_reach(report)) return kUnreachable;
  return {"Pata nahi", "Unknown"};
}

TextPair cause_text(const PrinterReport& report) {
  // "ready" is put off because the error says more: with "connection refused" the cashier reads
  // the refusal. "no status channel" has no cause and falls through too.
  if (const Condition* c = find_condition(report.condition); c && !c->cause.english.empty() &&
                                                             report.condition != "ready")
    return c->cause;
  if (queue_removed(report))
    return {"Is printer ki print queue hata di gayi hai: ise phir se set up karein",
            "This printer's print queue was removed: set it up again"};
  if (queue_printer_not_connected(report))
    return {"Printer juda nahi hai, band hai ya offline hai", "The printer is not connected, switched off or offline"};
  if (failed_to_reach(report)) {
    // "refused" also satisfies failed_to_reach, so it is singled out before the no-answer text.
    if (contains_any(report.error, {"refused"}))
      return {"Printer ne connection mana kar diya", "The printer refused the connection"};
    return {report.address + " par koi jawab nahi deta", "Nothing answers at " + report.address};
  }
  if (queue_stopped(report)) return {"Print queue ruki hui hai", "The print queue is stopped"};
  // The agent named a condition in its text only (an older agent, a fault while printing).
  for (const Condition& c : kConditions) {
    // "already" contains "ready", so searching for that name would match unrelated errors.
    if (c.cause.english.empty() || std::string(c.agent) == "ready") continue;
    if (contains_any(report.error, {c.agent})) return c.cause;
  }
  if (report.condition == "ready") return find_condition("ready")->cause;
  return {"Print nahi hua", "Print failed"};
}

std::string queue_action(const PrinterReport& report) {
  // A LAN printer gets no queue action, whatever its error text mentions.
  if (report.type == "lan") return "";
  if (queue_stopped(report)) return "resume";
  if (queue_removed(report)) return "set_up";
  return "";
}

TextPair outcome_text(const PrinterReport& report) {
  if (report.printed) return {"Chhap gaya", "Printed"};
  return cause_text(report);
}
