#pragma once
// The printers' reports in the shop user's words: the printer's condition and
// its latest job's outcome, in both page languages.

#include <string>

#include "printer_reports.h"

/// A text in the page's two languages.
struct TextPair {
  std::string hindi, english;
};

/// True when the printer's last word is a fault (out of paper, cover open,
/// offline, error), whatever its last job did.
bool printer_in_fault(const PrinterReport& report);

/// What the printer last said about itself: "Ready" / "Paper low" / "Out of paper" / ...
/// A printer that could not be reached reads "Not reachable".
TextPair condition_text(const PrinterReport& report);

/// The latest job's outcome: "Printed", or its cause in plain words (cause_text).
TextPair outcome_text(const PrinterReport& report);

/// Why the latest job failed, in plain words for the cashier: "Out of paper",
/// "Nothing answers at ADDRESS", "The printer refused the connection", "The
/// print queue is stopped", ... The agent's own text stays in `error` (the
/// "details" line), never in this.
TextPair cause_text(const PrinterReport& report);

/// What the printer's card offers for its CUPS queue after the latest job:
/// "resume" for a stopped queue (or one not accepting jobs), "set_up" for a
/// queue removed from the PC, else "".
std::string queue_action(const PrinterReport& report);

/// True when the failure means nothing answered at the printer's address, or it refused the connection.
bool failed_to_reach(const PrinterReport& report);

/// The name the cashier knows a printer by: its name, else its address.
std::string printer_label(const PrinterReport& report);
