#pragma once
// Which printers failed: the failures new since the last look, and the
// printers with a problem now, in the shop user's words.

#include <vector>

#include "printer_reports.h"
#include "report_texts.h"

/// The failed jobs of `now` that `before` did not hold yet (another job, or the
/// same printer failing again at another time): each failure is noticed once.
std::vector<PrinterReport> new_failures(const std::vector<PrinterReport>& before,
                                        const std::vector<PrinterReport>& now);

/// The printers whose latest job failed or that report a fault now, each as
/// "Name: cause" in plain words.
std::vector<TextPair> printer_problems(const std::vector<PrinterReport>& reports);
