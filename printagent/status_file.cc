/*
 * Keeps a board of print outcomes in memory and mirrors it to a JSON file. openStatusBoard loads
 * an earlier run's entries and has to come before the reports, because it clears the lists and
 * sets the path that the reports write to. reportStatus, reportHeld and reportServerStanding then
 * change the board under its mutex and pass it through writeBoard and boardJSON, which take no
 * lock of their own. The write happens with the lock still held, so files land in the order of the
 * changes. readStatusFile and readServerStanding need neither a board nor its lock.
 */
#include "status_file.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"
#include "utf8.h"

std::string utcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

// A few printers take a few hundred bytes each.
constexpr size_t kStatusFileLimit = 1u << 20;

// Both branches are spelled as json so that a missing number becomes null; 0 stays a real
// reference.
nlohmann::json refJSON(const std::optional<int64_t>& ref) { return ref ? nlohmann::json(*ref) : nlohmann::json(); }

// Texts from outside (the server's printer names and addresses, receipt
// labels, error texts) are cut when stored: a few long ones must not take the
// file past the size its readers accept.
constexpr size_t kMaxStoredText = 200;

std::string stored(const std::string& text) { return firstRunes(text, kMaxStoredText); }

}  // namespace

// readEntry is the inverse of this: a member added or renamed here has to change there too, or it
// is lost at the next restart.
nlohmann::json statusEntryJSON(const PrinterReport& r) {
  nlohmann::json p;
  p["address"] = stored(r.printer.address);
  p["confirmed"] = r.confirmed;
  p["error"] = stored(r.error);
  p["job_id"] = r.jobID;
  p["label"] = stored(r.label);
  p["name"] = stored(r.printer.name);
  p["outcome"] = r.printed ? "printed" : "failed";
  p["printer_id"] = r.printer.id;
  p["printer_status"] = printerStateName(r.state);
  p["ref_id"] = refJSON(r.refID);
  p["source"] = stored(r.source);
  p["time"] = r.time;
  p["type"] = stored(r.printer.type);
  p["unconfirmed"] = stored(r.unconfirmed);
  return p;
}

namespace {

// The caller must hold board.mu. The list and the maps start as explicit array and object values,
// since a default json would be written as null when nothing is added.
std::string boardJSON(const StatusBoard& board) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, r] : board.printers) list.push_back(statusEntryJSON(r));
  nlohmann::json held = nlohmann::json::object();
  for (const auto& [key, jobs] : board.held) {
    // reportStatus and reportHeld look printers up with operator[], which leaves empty lists
    // behind; those are not written.
    if (jobs.empty()) continue;
    nlohmann::json hs = nlohmann::json::array();
    for (const HeldJob& h : jobs) {
      // Each inner pair begins with a string, so the library builds one object from the braces,
      // not an array of arrays.
      hs.push_back({{"cause", h.cause}, {"job_id", h.jobID}, {"label", stored(h.label)}, {"ref_id", refJSON(h.refID)},
                    {"since", h.since}, {"source", stored(h.source)}});
    }
    held[stored(key)] = hs;
  }
  nlohmann::json recent = nlohmann::json::array();
  for (const PrinterReport& r : board.recent) recent.push_back(statusEntryJSON(r));
  nlohmann::json j;
  j["held"] = held;
  j["printers"] = list;
  j["recent"] = recent;
  j["server"] = standingJSON(board.server);
  j["updated"] = utcNow();
  return writeJSON(j);
}

// Tries each state from 0 up to NoStatusChannel, so a state added after that one would read back
// as Unknown until the loop's bound moves. Unmatched text is Unknown as well.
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
  in.text("address", r.printer.address);
  in.boolean("confirmed", r.confirmed);
  in.text("error", r.error);
  in.integer("job_id", r.jobID);
  in.text("label", r.label);
  in.optionalInteger("ref_id", r.refID);
  in.text("source", r.source);
  in.text("name", r.printer.name);
  in.text("outcome", outcome);
  in.integer("printer_id", r.printer.id);
  in.text("printer_status", state);
  in.text("time", r.time);
  in.text("type", r.printer.type);
  in.text("unconfirmed", r.unconfirmed);
  // A member of the wrong type, such as a job_id of "seven", drops this entry alone; the callers
  // go on with the next one.
  if (in.err || r.printer.type.empty() || r.printer.address.empty()) return std::nullopt;
  r.printed = outcome == "printed";
  r.state = stateNamed(state);
  return r;
}

}  // namespace

// The path is set before anything is read, so even after an error the next report replaces the
// unreadable file with a whole one.
Error openStatusBoard(StatusBoard& board, const std::string& path) {
  std::lock_guard<std::mutex> lock(board.mu);
  board.path = path;
  board.printers.clear();
  board.held.clear();
  board.recent.clear();
  // The board is opened once, before this run's first write.
  removeInterruptedWrites(path);
  Result<std::optional<std::string>> text = readRegularFile(path, kStatusFileLimit);
  if (text.err) return text.err;
  if (!text.value) return nullptr;  // no job printed yet
  Result<nlohmann::json> doc = parseJSON(*text.value);
  if (!doc.ok()) return wrapError("read " + path + ": ", doc.err);
  const nlohmann::json& file = doc.value;
  // The order of the tests matters: indexing a const json by a key it does not have is undefined,
  // so contains comes first.
  if (!file.is_object() || !file.contains("printers") || !file["printers"].is_array()) {
    return makeError("read " + path + ": not a status file");
  }
  for (const nlohmann::json& entry : file["printers"]) {
    if (std::optional<PrinterReport> r = readEntry(entry)) board.printers[printerKey(r->printer)] = std::move(*r);
  }
  if (file.contains("server")) board.server = standingFromJSON(file["server"]);
  // Held receipts are this run's to list: a restarted agent holds them again
  // when the server offers them again.
  if (file.contains("recent") && file["recent"].is_array()) {
    for (const nlohmann::json& entry : file["recent"]) {
      // The file lists the newest first, so stopping at the limit drops the oldest, and push_back
      // keeps the order.
      if (board.recent.size() >= kRecentJobs) break;
      if (std::optional<PrinterReport> r = readEntry(entry)) board.recent.push_back(std::move(*r));
    }
  }
  return nullptr;
}

std::string statusPath(const std::string& configPath) { return dirName(configPath) + "/status.json"; }

namespace {

// Not synced: the file is rewritten after every job, and a crash costs at
// most its latest entries; the journal is what keeps a job's outcome.
Error writeBoard(const StatusBoard& board) {
  // A board without a path lives in memory only, and its reports succeed.
  if (board.path.empty()) return nullptr;
  return writeFileAtomically(board.path, boardJSON(board), 0644, SyncToDisk::No);
}

}  // namespace

// The job leaves its printer's held list and any earlier entry with the same id leaves `recent`,
// so a job reported twice is listed once, at the front. With 20 recent jobs, a new one makes 21
// and the oldest is popped. The report is copied into `recent` before it is moved into `printers`;
// the other way round would store an emptied one.
Error reportStatus(StatusBoard& board, PrinterReport report) {
  std::lock_guard<std::mutex> lock(board.mu);
  report.time = utcNow();
  std::vector<HeldJob>& held = board.held[printerKey(report.printer)];
  std::erase_if(held, [&](const HeldJob& h) { return h.jobID == report.jobID; });
  std::erase_if(board.recent, [&](const PrinterReport& r) { return r.jobID == report.jobID; });
  board.recent.push_front(report);
  if (board.recent.size() > kRecentJobs) board.recent.pop_back();
  board.printers[printerKey(report.printer)] = std::move(report);
  return writeBoard(board);
}

Error reportServerStanding(StatusBoard& board, const ServerStanding& standing) {
  std::lock_guard<std::mutex> lock(board.mu);
  board.server = standing;
  return writeBoard(board);
}

// Any failure, be it a missing file, bad JSON or no "server" member, gives the default standing;
// the caller cannot tell them apart.
ServerStanding readServerStanding(const std::string& path) {
  Result<std::optional<std::string>> text = readRegularFile(path, kStatusFileLimit);
  if (!text.ok() || !text.value) return {};
  Result<nlohmann::json> doc = parseJSON(*text.value);
  if (!doc.ok() || !doc.value.is_object() || !doc.value.contains("server")) return {};
  return standingFromJSON(doc.value["server"]);
}

Error reportHeld(StatusBoard& board, const Printer& printer, std::vector<HeldJob> jobs) {
  std::lock_guard<std::mutex> lock(board.mu);
  std::vector<HeldJob>& held = board.held[printerKey(printer)];
  for (HeldJob& j : jobs) {
    // An already held job's first time wins over whatever the caller passes; only a new job
    // without a time gets the current one.
    for (const HeldJob& before : held) {
      if (before.jobID == j.jobID) j.since = before.since;
    }
    if (j.since.empty()) j.since = utcNow();
  }
  // Compares ids and causes in order, so a changed cause or a new order is written, while a
  // changed label alone is not. The sizes are compared first because std::equal reads as many
  // elements from `jobs` as `held` has.
  if (held.size() == jobs.size() &&
      std::equal(held.begin(), held.end(), jobs.begin(), [](const HeldJob& a, const HeldJob& b) {
        return a.jobID == b.jobID && a.cause == b.cause;
      })) {
    return nullptr;  // nothing new: no rewrite every few seconds while it waits
  }
  held = std::move(jobs);
  // The printer's entry keeps its last job, and says what it reports now.
  auto entry = board.printers.find(printerKey(printer));
  // When the list becomes empty the last state stays until the next report. A printer with no
  // finished job has no entry here and shows up under "held" alone.
  if (entry != board.printers.end() && !held.empty()) entry->second.state = stateNamed(held.front().cause);
  return writeBoard(board);
}

// Takes the lock itself, so it must not be called with board.mu held: std::mutex is not recursive.
std::string statusJSON(StatusBoard& board) {
  std::lock_guard<std::mutex> lock(board.mu);
  return boardJSON(board);
}

// Walks the text word by word and splits each at its first dash. "INV-000004" gives "INV" and
// "000004" and is returned; "2026-12-15" fails because "2026" is not letters, and "A-1-2" because
// "1-2" is not all digits. A word over 32 bytes is passed over. The casts to unsigned char are
// needed since the ctype functions are undefined for negative values, which UTF-8 bytes can be.
std::string receiptLabel(const std::string& textPreview, const std::string& source,
                         const std::optional<int64_t>& refID, int64_t jobID) {
  size_t i = 0;
  while (i < textPreview.size()) {
    while (i < textPreview.size() && std::isspace(static_cast<unsigned char>(textPreview[i]))) ++i;
    size_t start = i;
    while (i < textPreview.size() && !std::isspace(static_cast<unsigned char>(textPreview[i]))) ++i;
    std::string word = textPreview.substr(start, i - start);
    size_t dash = word.find('-');
    auto all = [](const std::string& t, int (*is)(int)) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [&](char c) { return is(static_cast<unsigned char>(c)); });
    };
    if (dash != std::string::npos && word.size() <= 32 && all(word.substr(0, dash), std::isalpha) &&
        all(word.substr(dash + 1), std::isdigit)) {
      return word;
    }
  }
  if (refID && !source.empty()) return source + " " + std::to_string(*refID);
  return "job " + std::to_string(jobID);
}

// Unlike openStatusBoard, this keeps the file's order and does not merge entries of the same
// printer.
Result<std::vector<PrinterReport>> readStatusFile(const std::string& path) {
  Result<std::optional<std::string>> text = readRegularFile(path, kStatusFileLimit);
  if (!text.ok()) return {{}, text.err};
  if (!text.value) return {};
  Result<nlohmann::json> doc = parseJSON(*text.value);
  if (!doc.ok()) return {{}, wrapError("read " + path + ": ", doc.err)};
  if (!doc.value.is_object() || !doc.value.contains("printers") || !doc.value["printers"].is_array()) {
    return {{}, makeError("read " + path + ": not a status file")};
  }
  std::vector<PrinterReport> reports;
  for (const nlohmann::json& entry : doc.value["printers"]) {
    if (std::optional<PrinterReport> r = readEntry(entry)) reports.push_back(std::move(*r));
  }
  return {reports, nullptr};
}
