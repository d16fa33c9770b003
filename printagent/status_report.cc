/*
 * Gathers what one agent folder and the PC say about the agent into a StatusReport, then renders
 * it as plain text or JSON. gatherStatusReport does the reading; both renderers work from the
 * struct alone and touch no file. A source that cannot be read leaves its part empty or adds an
 * error text, so a report still comes out of a half-broken folder. The overloads that take a path
 * chain the two steps and write the result to standard output.
 */
#include "status_report.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "config.h"
#include "file_io.h"
#include "json_write.h"
#include "log.h"
#include "run_guard.h"
#include "service.h"
#include "version.h"

namespace {

// The tail of a file: its last `bytes` bytes, from the first whole line.
std::string fileTail(const std::string& path, size_t bytes) {
  // The extra byte shows what stands just before the tail. With `bytes` 4 and a file "ab\ncde\n",
  // five bytes are read, "\ncde\n": the newline is at 0, so the line "cde" is kept whole instead
  // of being taken for a cut one.
  Result<std::optional<std::string>> read = readRegularFileTail(path, bytes + 1);
  if (!read.ok() || !read.value) return "";
  std::string s = std::move(*read.value);
  if (s.size() > bytes) {
    size_t nl = s.find('\n');
    // No newline at all means the tail is a piece of one longer line, and a piece is not returned.
    s = nl == std::string::npos ? "" : s.substr(nl + 1);
  }
  return s;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Every state but Failed reads as printed here, so an entry that is still Started must not be
// passed in.
std::string outcomeOf(const JournalEntry& e) { return e.state == JobStep::Failed ? "failed" : "printed"; }

// Zero or less counts as no time and gives "". 1004 gives 1970-01-01T00:16:44Z.
std::string unixTimeText(int64_t at) {
  if (at <= 0) return "";
  time_t t = static_cast<time_t>(at);
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

// The newest failure status.json knows of, "TEXT (TIME)", or "": a failed
// request whatever its words, or a printer's failed job.
std::string latestFailure(const ServerStanding& server, const std::vector<PrinterReport>& printers) {
  // Times are compared as text, which orders them rightly only while both sources write the same
  // fixed-width UTC form. With no server failure the time is "", and a failed job with a time
  // wins. On equal times the server's error stays, because the comparison is strict.
  std::string time = server.errorTime, text = server.error;
  for (const PrinterReport& p : printers) {
    if (!p.printed && p.time > time) {
      time = p.time;
      text = strprintf("job #%lld failed on ", static_cast<long long>(p.jobID)) + p.printer.name + ": " + p.error;
    }
  }
  // Cleaning comes after the pieces are joined, so the printer's name and its error both pass
  // through it.
  return text.empty() ? "" : cleanText(text) + " (" + time + ")";
}

}  // namespace

// Matches marks as plain substrings of the lowercased line but returns the line as it was written.
// Later matches overwrite earlier ones, so the last one in the text wins.
std::string lastErrorLine(const std::string& logText) {
  static const char* const marks[] = {"error", "failed", "cannot", "refused", "not set up", "could not", "fatal"};
  std::string last;
  for (size_t start = 0; start < logText.size();) {
    // A last line without a newline ends at the text's size; `start` then moves past the end and
    // the loop stops.
    size_t end = std::min(logText.find('\n', start), logText.size());
    std::string line = logText.substr(start, end - start);
    start = end + 1;
    std::string lower = line;
    // The cast to unsigned char is needed: tolower on a negative char, as in UTF-8 text, is
    // undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* m : marks) {
      if (lower.find(m) != std::string::npos) {
        last = line;
        break;
      }
    }
  }
  return last;
}

StatusReport gatherStatusReport(const std::string& configPath) {
  StatusReport r;
  r.version = kAgentVersion;
  r.folder = dirName(configPath);
  Result<Config> cfg = loadConfig(configPath);
  // A config.json that exists but does not load still contributes the fields loadConfig returned,
  // while `paired` stays false. The token is tested here and never copied into the report, which
  // is what keeps it out of both renderings.
  if (cfg.ok() || fileExists(configPath)) {
    r.paired = cfg.ok() && !cfg.value.token.empty() && cfg.value.stationID != 0;
    r.server = cfg.value.server;
    r.store = cfg.value.store;
    r.stationName = cfg.value.stationName;
    r.stationID = cfg.value.stationID;
  }
  r.running = runLockHeld(configPath);
  StartupState login = startupState();
  r.startsAtLogin = login.on;
  r.loginUnknown = login.unknown;
  Result<std::vector<PrinterReport>> printers = readStatusFile(statusPath(configPath));
  // The list is taken even when reading failed; the error text goes beside it, and the text report
  // prints both.
  r.printers = printers.value;
  if (!printers.ok()) r.statusError = errorText(printers.err);
  // An entry still at Started has no outcome and counts as interrupted. One with an outcome is
  // listed until it is marked reported, and then appears in neither list.
  for (const auto& [id, e] : readJournal(journalPath(configPath))) {
    if (e.state == JobStep::Started) r.interrupted.push_back(e);
    else if (!e.reported) r.unreported.push_back(e);
  }
  auto byTime = [](const JournalEntry& a, const JournalEntry& b) { return a.at < b.at; };
  // The stable sort keeps the journal's order for entries with the same second.
  std::stable_sort(r.unreported.begin(), r.unreported.end(), byTime);
  std::stable_sort(r.interrupted.begin(), r.interrupted.end(), byTime);
  r.standing = readServerStanding(statusPath(configPath));
  r.lastError = latestFailure(r.standing, r.printers);
  // The log is a fallback for when status.json names no failure. An error further back than the
  // last 256 KiB is not found.
  if (r.lastError.empty()) r.lastError = lastErrorLine(fileTail(joinPath(r.folder, "agent.log"), 256 * 1024));
  return r;
}

std::string statusReportText(const StatusReport& r) {
  std::string out = "Kassora Print Agent " + r.version + "\n";
  out += "Folder: " + r.folder + "\n";
  if (r.paired) {
    out += strprintf("Paired: yes, server %s, store %s, station #%lld %s\n", r.server.c_str(), quote(r.store).c_str(),
                     static_cast<long long>(r.stationID), quote(r.stationName).c_str());
  } else {
    out += "Paired: no (run with --setup first)\n";
  }
  out += "Running: " + yesNo(r.running) + "\n";
  // A reason in loginUnknown overrides startsAtLogin, which means nothing when the service manager
  // could not be asked.
  out += "Starts at login: " + (r.loginUnknown.empty() ? yesNo(r.startsAtLogin) : "unknown, " + r.loginUnknown) + "\n";
  out += "Server: " + standingWords(r.standing.state) + (r.standing.since.empty() ? "" : " (since " + r.standing.since + ")") +
         "\n";
  out += "Printers (last job of each):\n";
  for (const PrinterReport& p : r.printers) {
    std::string status = printerStateName(p.state);
    out += "  - " + cleanText(p.printer.name) + " (" + cleanText(p.printer.type) + " " + cleanText(p.printer.address) +
           "): ";
    out += strprintf("job #%lld ", static_cast<long long>(p.jobID)) + (p.printed ? "printed" : "failed: " + cleanText(p.error));
    // Said of printed jobs alone: a failed job is unconfirmed as well, but its error already tells
    // more.
    if (p.printed && !p.confirmed) out += " (not confirmed by the printer)";
    out += ", " + p.time;
    if (!status.empty()) out += ", printer " + status;
    out += "\n";
  }
  if (r.printers.empty()) out += "  (no job printed yet)\n";
  if (!r.statusError.empty()) out += "  (" + r.statusError + ")\n";
  out += strprintf("Jobs not reported to the server yet: %zu\n", r.unreported.size());
  for (const JournalEntry& e : r.unreported) {
    out += strprintf("  - job #%lld ", static_cast<long long>(e.jobID)) + outcomeOf(e) +
           (e.error.empty() ? "" : ": " + cleanText(e.error)) + ", " + unixTimeText(e.at) + "\n";
  }
  out += strprintf("Jobs cut off while printing (printed again when offered again): %zu\n", r.interrupted.size());
  for (const JournalEntry& e : r.interrupted) {
    out += strprintf("  - job #%lld, ", static_cast<long long>(e.jobID)) + unixTimeText(e.at) + "\n";
  }
  out += "Last error: " + (r.lastError.empty() ? std::string("none") : r.lastError) + "\n";
  return out;
}

// ordered_json keeps members in the order they are inserted, so the ascending names promised by
// the header depend on the order of these statements: put a new member in its alphabetical place.
// Texts go in as they were read, without the cleanText used for the plain report.
std::string statusReportJSON(const StatusReport& r) {
  auto jobs = [](const std::vector<JournalEntry>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const JournalEntry& e : list) {
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      j["error"] = e.error;
      j["job_id"] = e.jobID;
      // An interrupted job gets no outcome member, since outcomeOf would call it printed.
      if (e.state != JobStep::Started) j["outcome"] = outcomeOf(e);
      j["time"] = unixTimeText(e.at);
      a.push_back(j);
    }
    return a;
  };
  nlohmann::ordered_json printers = nlohmann::ordered_json::array();
  for (const PrinterReport& p : r.printers) printers.push_back(nlohmann::ordered_json(statusEntryJSON(p)));
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["folder"] = r.folder;
  o["interrupted"] = jobs(r.interrupted);
  o["last_error"] = r.lastError;
  o["paired"] = r.paired;
  o["printers"] = printers;
  o["running"] = r.running;
  o["server"] = r.server;
  o["server_standing"] = standingJSON(r.standing);
  o["starts_at_login"] = r.startsAtLogin;
  o["starts_at_login_unknown"] = r.loginUnknown;
  o["station_id"] = r.stationID;
  o["station_name"] = r.stationName;
  o["status_error"] = r.statusError;
  o["store"] = r.store;
  o["unreported"] = jobs(r.unreported);
  o["version"] = r.version;
  return writeJSON(o);
}

Error statusReportText(const std::string& configPath) {
  // The inner call passes a StatusReport and so picks the rendering overload, not this function
  // again.
  writeOut(statusReportText(gatherStatusReport(configPath)));
  return nullptr;
}

Error statusReportJSON(const std::string& configPath) {
  writeOut(statusReportJSON(gatherStatusReport(configPath)) + "\n");
  return nullptr;
}
