/*
 * Compares printer reports to find failures not seen before, and words the current problems in
 * Hindi and English. Both functions keep the order of the reports they are given and hold no
 * state, so the caller must keep the earlier list.
 */
#include "printer_failures.h"

#include <algorithm>

#include "report_texts.h"

std::vector<PrinterReport> new_failures(const std::vector<PrinterReport>& before,
                                        const std::vector<PrinterReport>& now) {
  std::vector<PrinterReport> fresh;
  for (const PrinterReport& r : now) {
    if (r.printed) continue;
    bool known = std::any_of(before.begin(), before.end(), [&](const PrinterReport& b) {
      // A job that was printed before and fails now counts as new. With an empty earlier list,
      // every failure is new.
      return !b.printed && b.type == r.type && b.address == r.address && b.job_id == r.job_id && b.time == r.time;
    });
    if (!known) fresh.push_back(r);
  }
  return fresh;
}

std::vector<TextPair> printer_problems(const std::vector<PrinterReport>& reports) {
  std::vector<TextPair> problems;
  for (const PrinterReport& r : reports) {
    // A printer whose last job came out is still listed while it reports a fault.
    if (r.printed && !printer_in_fault(r)) continue;
    TextPair cause = cause_text(r);
    problems.push_back({printer_label(r) + ": " + cause.hindi, printer_label(r) + ": " + cause.english});
  }
  return problems;
}
