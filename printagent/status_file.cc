#include "status_file.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"

namespace {

std::string utcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string boardJSON(const std::map<std::string, PrinterReport>& printers) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, r] : printers) {
    nlohmann::json p;
    p["address"] = r.printer.Address;
    p["confirmed"] = r.confirmed;
    p["error"] = r.error;
    p["job_id"] = r.jobID;
    p["name"] = r.printer.Name;
    p["outcome"] = r.printed ? "printed" : "failed";
    p["printer_id"] = r.printer.ID;
    p["printer_status"] = printerStateName(r.state);
    p["time"] = r.time;
    p["type"] = r.printer.Type;
    list.push_back(p);
  }
  nlohmann::json j;
  j["printers"] = list;
  j["updated"] = utcNow();
  return writeJSON(j);
}

PrinterState stateNamed(const std::string& name) {
  for (int s = 0; s <= static_cast<int>(PrinterState::NoStatusChannel); ++s) {
    if (printerStateName(static_cast<PrinterState>(s)) == name) return static_cast<PrinterState>(s);
  }
  return PrinterState::Unknown;
}

// One entry of the file; none without a printer's type and address.
std::optional<PrinterReport> readEntry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  PrinterReport r;
  std::string outcome, state;
  JsonObjectReader in{entry, "PrinterReport", nullptr};
  in.text("address", r.printer.Address);
  in.boolean("confirmed", r.confirmed);
  in.text("error", r.error);
  in.integer("job_id", r.jobID);
  in.text("name", r.printer.Name);
  in.text("outcome", outcome);
  in.integer("printer_id", r.printer.ID);
  in.text("printer_status", state);
  in.text("time", r.time);
  in.text("type", r.printer.Type);
  if (in.err || r.printer.Type.empty() || r.printer.Address.empty()) return std::nullopt;
  r.printed = outcome == "printed";
  r.state = stateNamed(state);
  return r;
}

}  // namespace

Error openStatusBoard(StatusBoard& board, const std::string& path) {
  std::lock_guard<std::mutex> lock(board.mu);
  board.path = path;
  board.printers.clear();
  // The board is opened once, before this run's first write.
  removeInterruptedWrites(path);
  // A few printers take a few hundred bytes each.
  Result<std::optional<std::string>> text = readRegularFile(path, 1u << 20);
  if (text.err) return text.err;
  if (!text.value) return nullptr;  // no job printed yet
  Result<nlohmann::json> doc = parseJSON(*text.value);
  if (!doc.ok()) return wrapError("read " + path + ": ", doc.err);
  const nlohmann::json& file = doc.value;
  if (!file.is_object() || !file.contains("printers") || !file["printers"].is_array()) {
    return makeError("read " + path + ": not a status file");
  }
  for (const nlohmann::json& entry : file["printers"]) {
    if (std::optional<PrinterReport> r = readEntry(entry)) board.printers[printerKey(r->printer)] = std::move(*r);
  }
  return nullptr;
}

std::string statusPath(const std::string& configPath) { return dirName(configPath) + "/status.json"; }

std::string printerKey(const Printer& printer) { return printer.Type + " " + printer.Address; }

Error reportStatus(StatusBoard& board, PrinterReport report) {
  std::lock_guard<std::mutex> lock(board.mu);
  report.time = utcNow();
  board.printers[printerKey(report.printer)] = std::move(report);
  if (board.path.empty()) return nullptr;
  // Not synced: the file is rewritten after every job, and a crash costs at
  // most its latest entries; the journal is what keeps a job's outcome.
  return writeFileAtomically(board.path, boardJSON(board.printers), 0644, SyncToDisk::No);
}

std::string statusJSON(StatusBoard& board) {
  std::lock_guard<std::mutex> lock(board.mu);
  return boardJSON(board.printers);
}
