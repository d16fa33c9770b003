#include "status_file.h"

#include <ctime>

#include "file_io.h"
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

}  // namespace

std::string statusPath(const std::string& configPath) { return dirName(configPath) + "/status.json"; }

std::string printerKey(const Printer& printer) { return printer.Type + " " + printer.Address; }

Error reportStatus(StatusBoard& board, PrinterReport report) {
  std::lock_guard<std::mutex> lock(board.mu);
  report.time = utcNow();
  board.printers[printerKey(report.printer)] = std::move(report);
  if (board.path.empty()) return nullptr;
  // Not synced: the file is written after every job, and after a crash the
  // next job writes it again.
  return writeFileAtomically(board.path, boardJSON(board.printers), 0644, SyncToDisk::No);
}

std::string statusJSON(StatusBoard& board) {
  std::lock_guard<std::mutex> lock(board.mu);
  return boardJSON(board.printers);
}
