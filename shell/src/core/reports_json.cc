/*
 * Flattens each report into one JSON object, in input order, joining the raw fields with the
 * wording and queue action that the report text functions derive from them.
 */
#include "reports_json.h"

#include "report_texts.h"

nlohmann::ordered_json printer_reports_json(const std::vector<PrinterReport>& reports) {
  // Starting from array() makes an empty input give [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PrinterReport& r : reports) {
    TextPair condition = condition_text(r), outcome = outcome_text(r);
    // "error" passes the report's text unchanged, while "details" is blank for a printed job, so a
    // leftover error is not shown as a failure.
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
                    {"outcome_en", outcome.english},
                    {"action", queue_action(r)}});
  }
  return list;
}
