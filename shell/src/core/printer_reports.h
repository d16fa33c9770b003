#pragma once
// What the running agent last reported about each printer: its "status.json"
// beside the configuration, read into one record per printer (and per held
// receipt). What the shop user reads of them is in report_texts.h.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

/// The entries of a status file's text; none when the text is not a status file
/// (missing, half written by an old agent, damaged). Entries without a printer are skipped.
std::vector<PrinterReport> parse_printer_reports(const std::string& text);

/// The entries of a status file's "printers" array (the agent's recent jobs
/// have the same form); none when `printers` is not an array.
std::vector<PrinterReport> printer_entries(const nlohmann::json& printers);

/// The receipts the printers hold (the file's "held"), each as a report with
/// `held` set, `condition` the cause and `time` since when; none when the
/// text holds none or is not a status file.
std::vector<PrinterReport> parse_held_receipts(const std::string& text);
