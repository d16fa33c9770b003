#pragma once
// What the running agent last reported about each printer (its "status.json"
// beside the configuration), turned into what the shop user reads: the
// printer's condition and its latest job's outcome, in both page languages.

#include <cstdint>
#include <string>
#include <vector>

/// One printer's entry of the status file.
struct PrinterReport {
  int64_t printer_id = 0;
  std::string name, type, address;
  int64_t job_id = 0;
  bool printed = false;       // outcome "printed"; otherwise the job failed
  bool confirmed = false;     // the printer itself said it printed the job
  std::string error;          // why the job failed
  std::string condition;      // "ready", "out of paper", ... or "" when not asked
  std::string time;           // when the job ended, RFC 3339 UTC
  std::string source;         // what made the job ("invoice", "test", ...); may be absent
  std::string ref;            // the invoice number the job prints; may be absent
  bool held = false;          // a receipt the printer holds until it is ready (not a finished job)
};

/// A text in the page's two languages.
struct TextPair {
  std::string hindi, english;
};

/// "status.json" in the folder of the configuration file `config_path`.
std::string status_file_path(const std::string& config_path);

/// The entries of a status file's text; none when the text is not a status file
/// (missing, half written by an old agent, damaged). Entries without a printer are skipped.
std::vector<PrinterReport> parse_printer_reports(const std::string& text);

/// The receipts the printers hold (the file's "held"), each as a report with
/// `held` set, `condition` the cause and `time` since when; none when the
/// text holds none or is not a status file.
std::vector<PrinterReport> parse_held_receipts(const std::string& text);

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

/// True when the failure means nothing answered at the printer's address, or it refused the connection.
bool failed_to_reach(const PrinterReport& report);

/// The failed jobs of `now` that `before` did not hold yet (another job, or the
/// same printer failing again at another time): each failure is noticed once.
std::vector<PrinterReport> new_failures(const std::vector<PrinterReport>& before,
                                        const std::vector<PrinterReport>& now);

/// The printers whose latest job failed or that report a fault now, each as
/// "Name: cause" in plain words.
std::vector<TextPair> printer_problems(const std::vector<PrinterReport>& reports);

/// The name the cashier knows a printer by: its name, else its address.
std::string printer_label(const PrinterReport& report);

/// The page's view of the reports: a JSON array with every entry's fields plus
/// "outcome", "condition_hi"/"condition_en", "outcome_hi"/"outcome_en" and
/// "details" (the agent's text of a failure, for the small details line).
std::string printer_reports_json(const std::vector<PrinterReport>& reports);
