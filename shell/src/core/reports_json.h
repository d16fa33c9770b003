#pragma once
// The printer page's view of the printers' reports, as JSON.

#include <vector>

#include <nlohmann/json.hpp>

#include "printer_reports.h"

/// The page's view of the reports: a JSON array with every entry's fields plus
/// "outcome", "condition_hi"/"condition_en", "outcome_hi"/"outcome_en" and
/// "details" (the agent's text of a failure, for the small details line).
nlohmann::ordered_json printer_reports_json(const std::vector<PrinterReport>& reports);
