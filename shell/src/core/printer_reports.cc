/*
 * Turns the text of a status file into PrinterReport records of two kinds: finished jobs from its
 * "printers" array and waiting receipts from its "held" object. Both readers parse the text
 * themselves and return an empty list when the shape is wrong, so a caller cannot tell a damaged
 * file from one without entries. The held reader runs the finished-job reader over the same text
 * to borrow each printer's name and number.
 */
#include "printer_reports.h"

#include <map>

#include "json_members.h"

std::vector<PrinterReport> parse_printer_reports(const std::string& text) {
  nlohmann::json doc = parse_file_json(text);
  if (!doc.is_object()) return {};
  auto printers = doc.find("printers");
  if (printers == doc.end()) return {};
  return printer_entries(*printers);
}

std::vector<PrinterReport> printer_entries(const nlohmann::json& printers) {
  std::vector<PrinterReport> reports;
  if (!printers.is_array()) return reports;
  for (const nlohmann::json& p : printers) {
    if (!p.is_object()) continue;
    PrinterReport r;
    r.printer_id = integer_member(p, "printer_id");
    r.name = text_member(p, "name");
    r.type = text_member(p, "type");
    r.address = text_member(p, "address");
    // A number or an address is enough to identify a printer; a name or type alone does not keep
    // the entry.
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
  // The key is rebuilt as type, space, address to match the keys of "held". When two entries share
  // a key, the later one wins.
  for (const PrinterReport& r : parse_printer_reports(text)) known[r.type + " " + r.address] = r;
  for (auto it = printers->begin(); it != printers->end(); ++it) {
    if (!it.value().is_array()) continue;
    // The key is "TYPE ADDRESS", as the agent names a printer.
    std::string key = it.key();
    // Only the first space splits the key, so an address may contain spaces itself. A key without
    // a space becomes all address with an empty type, and finds no entry in `known`, whose keys
    // each contain a space.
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
