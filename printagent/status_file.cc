#include "status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "config.h"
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

Error writeWhole(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return pathError("open", tmp, errno);
  Error err;
  for (size_t off = 0; off < data.size() && !err;) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = pathError("write", tmp, errno);
    else off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = pathError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = pathError("rename", path, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

std::string statusPath(const std::string& configPath) { return dirName(configPath) + "/status.json"; }

std::string printerKey(const Printer& printer) { return printer.Type + " " + printer.Address; }

Error reportStatus(StatusBoard& board, PrinterReport report) {
  std::lock_guard<std::mutex> lock(board.mu);
  report.time = utcNow();
  board.printers[printerKey(report.printer)] = std::move(report);
  if (board.path.empty()) return nullptr;
  return writeWhole(board.path, boardJSON(board.printers));
}

std::string statusJSON(StatusBoard& board) {
  std::lock_guard<std::mutex> lock(board.mu);
  return boardJSON(board.printers);
}
