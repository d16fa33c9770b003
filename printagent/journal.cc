#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "json_write.h"
#include "log.h"

namespace {

// Far above what keep entries take: anything larger is not our journal.
constexpr size_t kMaxJournalBytes = 64u << 20;

const char* stepName(JobStep step) {
  switch (step) {
    case JobStep::Started: return "started";
    case JobStep::Sent: return "sent";
    case JobStep::Printed: return "printed";
    case JobStep::Failed: return "failed";
    case JobStep::Reported: return "reported";
  }
  return "";
}

std::optional<JobStep> stepOf(const std::string& name) {
  for (JobStep s : {JobStep::Started, JobStep::Sent, JobStep::Printed, JobStep::Failed, JobStep::Reported}) {
    if (name == stepName(s)) return s;
  }
  return std::nullopt;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string headerLine(const Journal& j) {
  nlohmann::json h;
  h["server"] = j.server;
  h["station"] = j.station;
  return writeJSON(h) + "\n";
}

std::string recordLine(int64_t jobID, JobStep step, const std::string& error, int64_t at, const std::string& what) {
  nlohmann::json r;
  r["at"] = at;
  r["error"] = error;
  r["job"] = jobID;
  r["step"] = stepName(step);
  if (!what.empty()) r["what"] = what;
  return writeJSON(r) + "\n";
}

void apply(Journal& j, int64_t jobID, JobStep step, const std::string& error, int64_t at, const std::string& what) {
  JournalEntry& e = j.entries[jobID];
  e.jobID = jobID;
  e.at = at;
  e.order = ++j.written;
  if (step == JobStep::Reported) {
    e.reported = true;
    return;
  }
  if (step == JobStep::Started) e.what = what;
  e.state = step;
  e.error = error;
  e.reported = false;
}

// The lines that describe `e` (its steps in order).
std::string entryLines(const JournalEntry& e) {
  std::string out = recordLine(e.jobID, e.state, e.error, e.at, e.what);
  if (e.reported) out += recordLine(e.jobID, JobStep::Reported, "", e.at, "");
  return out;
}

bool outcomePending(const JournalEntry& e) { return !e.reported && e.state != JobStep::Started; }

std::vector<JournalEntry> inOrder(const std::map<int64_t, JournalEntry>& entries) {
  std::vector<JournalEntry> all;
  for (const auto& [id, e] : entries) all.push_back(e);
  std::sort(all.begin(), all.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.order < b.order; });
  return all;
}

// Keeps the `keep` entries written last; entries whose outcome the server has
// not accepted, or whose bytes went out without an outcome, are kept
// regardless, or the server would never hear of them. Dates do not count: a
// clock set wrong must not decide what is forgotten.
void dropOld(Journal& j) {
  std::vector<JournalEntry> all = inOrder(j.entries);
  std::map<int64_t, JournalEntry> kept;
  for (size_t i = 0; i < all.size(); ++i) {
    const JournalEntry& e = all[i];
    if (outcomePending(e) || i + j.keep >= all.size()) kept[e.jobID] = e;
  }
  j.entries = std::move(kept);
}

Error cannotRecord(const Journal& j, int e) {
  return makeError("cannot record the job in " + j.path + ": " + errnoString(e));
}

// Opens the file for appending after a rewrite or a failed write; a record
// a failed write left half done is cut off first.
Error reopen(Journal& j) {
  j.fd = OwnedFd(::open(j.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!j.fd.valid()) return cannotRecord(j, errno);
  struct stat st {};
  if (::fstat(j.fd.get(), &st) != 0) {
    int e = errno;
    j.fd.close();
    return cannotRecord(j, e);
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  char last = '\n';
  if (size > 0 && ::pread(j.fd.get(), &last, 1, static_cast<off_t>(size - 1)) != 1) last = '\n';
  if (last != '\n') {
    // A torn line from a crash (nothing we wrote since): end it, so the next
    // record is a line of its own.
    if (::write(j.fd.get(), "\n", 1) != 1) {
      int e = errno;
      j.fd.close();
      return cannotRecord(j, e ? e : ENOSPC);
    }
    size++;
  }
  j.size = size;
  return nullptr;
}

// Appends one record; on failure the file is cut back to its last whole
// record and closed, to be opened again by the next step.
Error appendRecord(Journal& j, const std::string& line, bool sync) {
  if (!j.fd.valid()) {
    if (Error err = reopen(j)) return err;
  }
  std::string_view rest = line;
  int e = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(j.fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e = n < 0 ? errno : ENOSPC;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (e == 0 && sync && ::fdatasync(j.fd.get()) != 0) e = errno;
  if (e != 0) {
    // Best effort: a partial line left behind does not decode and is skipped on reading.
    if (::ftruncate(j.fd.get(), static_cast<off_t>(j.size)) != 0) {
    }
    j.fd.close();
    return cannotRecord(j, e);
  }
  j.size += line.size();
  j.lines++;
  return nullptr;
}

// Rewrites the file with the kept entries and reopens it for appending.
Error rewrite(Journal& j) {
  dropOld(j);
  if (j.path.empty()) return nullptr;
  std::string data = headerLine(j);
  size_t lines = 1;
  for (const JournalEntry& e : inOrder(j.entries)) {
    data += entryLines(e);
    lines += e.reported ? 2 : 1;
  }
  if (Error err = writeFileAtomically(j.path, data, 0600)) return err;
  j.fd.close();
  j.lines = lines;
  j.unsynced.clear();
  return reopen(j);
}

// One record of the file into `j`; false when it does not decode. Members of
// the wrong type or out of range make the record undecodable, never a crash.
bool applyLine(Journal& j, const std::string& line) {
  nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
  if (!rec.is_object()) return false;
  auto id = rec.find("job");
  auto step = rec.find("step");
  if (id == rec.end() || !id->is_number_integer() || step == rec.end() || !step->is_string()) return false;
  if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  std::optional<JobStep> s = stepOf(step->get<std::string>());
  if (!s) return false;
  std::string error, what;
  int64_t at = 0;
  if (auto it = rec.find("error"); it != rec.end()) {
    if (!it->is_string()) return false;
    error = it->get<std::string>();
  }
  if (auto it = rec.find("what"); it != rec.end()) {
    if (!it->is_string()) return false;
    what = it->get<std::string>();
  }
  if (auto it = rec.find("at"); it != rec.end()) {
    if (!it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    at = it->get<int64_t>();
  }
  apply(j, id->get<int64_t>(), *s, error, at, what);
  return true;
}

// The owner the first line names; false when it names none (a journal
// written before journals had one).
bool ownerOf(const std::string& line, std::string& server, int64_t& station) {
  nlohmann::json h = nlohmann::json::parse(line, nullptr, false);
  if (!h.is_object()) return false;
  auto s = h.find("server");
  auto st = h.find("station");
  if (s == h.end() || !s->is_string() || st == h.end() || !st->is_number_integer()) return false;
  server = s->get<std::string>();
  bool tooBig = st->is_number_unsigned() && st->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  station = tooBig ? -1 : st->get<int64_t>();
  return true;
}

}  // namespace

std::string journalPath(const std::string& configPath) { return dirName(configPath) + "/jobs.journal"; }

Error openJournal(Journal& j, const std::string& path, const std::string& server, int64_t station) {
  std::lock_guard<std::mutex> lock(j.mu);
  j.path = path;
  j.server = server;
  j.station = station;
  j.entries.clear();
  j.written = 0;
  // The journal is opened once, before this run's first write.
  removeInterruptedWrites(path);
  Result<std::optional<std::string>> text = readRegularFile(path, kMaxJournalBytes);
  if (text.err) {
    return makeError("cannot read the job journal " + path + " (" + errorText(text.err) +
                     "): the agent will not replace it, or receipts would print twice and outcomes be lost; "
                     "give it back to the user the agent runs as, or remove it to start afresh");
  }
  const std::string& data = text.value ? *text.value : std::string();
  size_t lineNo = 0;
  for (size_t pos = 0; pos < data.size();) {
    size_t end = data.find('\n', pos);
    std::string line = data.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? data.size() : end + 1;
    if (++lineNo == 1) {
      std::string oldServer;
      int64_t oldStation = 0;
      if (ownerOf(line, oldServer, oldStation)) {
        if (oldServer != server || oldStation != station) {
          size_t pending = 0;
          Journal other;
          for (size_t p = pos; p < data.size();) {
            size_t e = data.find('\n', p);
            (void)applyLine(other, data.substr(p, e == std::string::npos ? std::string::npos : e - p));
            p = e == std::string::npos ? data.size() : e + 1;
          }
          for (const auto& [id, e] : other.entries) pending += outcomePending(e) ? 1 : 0;
          logLine("journal " + path + ": it held the jobs of server " + oldServer + " station #" +
                  std::to_string(oldStation) + "; this station (server " + server + " station #" +
                  std::to_string(station) + ") starts a fresh one, and " + std::to_string(pending) +
                  " outcomes that server has not heard of are dropped");
          break;
        }
        continue;
      }
    }
    if (!applyLine(j, line)) {
      logLine("journal " + path + ": line " + std::to_string(lineNo) + " does not decode: skipped");
    }
  }
  if (Error err = rewrite(j)) {
    // The entries stay in memory; the next step tries the file again.
    logLine("journal: " + errorText(err));
  }
  return nullptr;
}

Error recordStep(Journal& j, int64_t jobID, JobStep step, const std::string& error, bool syncNow,
                 const std::string& what) {
  std::lock_guard<std::mutex> lock(j.mu);
  int64_t at = unixNow();
  apply(j, jobID, step, error, at, what);
  if (j.path.empty()) {
    if (j.entries.size() > 2 * j.keep) dropOld(j);
    return nullptr;
  }
  // A lost "reported" only means the report is sent once more: it need not
  // wait for the disk.
  bool sync = step != JobStep::Reported && syncNow;
  if (Error err = appendRecord(j, recordLine(jobID, step, error, at, step == JobStep::Started ? what : ""), sync)) {
    // Known in memory, so an outcome is still reported in this run.
    j.unsynced.erase(jobID);
    return err;
  }
  if (step == JobStep::Reported) {
  } else if (!sync) {
    j.unsynced.insert(jobID);
  } else {
    j.unsynced.clear();
  }
  if (j.lines > 4 * j.keep) {
    // The record is written; a rewrite that fails leaves the file as it was.
    if (Error err = rewrite(j)) logLine("journal: " + errorText(err));
  }
  return nullptr;
}

Error syncJournal(Journal& j) {
  std::lock_guard<std::mutex> lock(j.mu);
  if (j.unsynced.empty() || !j.fd.valid()) return nullptr;
  if (::fdatasync(j.fd.get()) != 0) return pathError("sync", j.path, errno);
  j.unsynced.clear();
  return nullptr;
}

std::optional<JournalEntry> journalEntry(Journal& j, int64_t jobID) {
  std::lock_guard<std::mutex> lock(j.mu);
  auto it = j.entries.find(jobID);
  if (it == j.entries.end()) return std::nullopt;
  return it->second;
}

std::vector<JournalEntry> unreportedOutcomes(Journal& j) {
  std::lock_guard<std::mutex> lock(j.mu);
  // Asked after every job: only the few pending entries are sorted.
  std::vector<JournalEntry> out;
  for (const auto& [id, e] : j.entries) {
    if (outcomePending(e) && e.state != JobStep::Sent && !j.unsynced.count(id)) out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.order < b.order; });
  return out;
}

std::vector<JournalEntry> sentWithoutOutcome(Journal& j) {
  std::lock_guard<std::mutex> lock(j.mu);
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : inOrder(j.entries)) {
    if (e.state == JobStep::Sent) out.push_back(e);
  }
  return out;
}

std::map<int64_t, JournalEntry> readJournal(const std::string& path) {
  // A scratch journal that is never opened for writing: the lines decode as
  // the agent decodes them, and nothing on disk changes.
  Journal scratch;
  Result<std::optional<std::string>> text = readRegularFile(path, kMaxJournalBytes);
  if (!text.ok() || !text.value) return {};
  size_t start = 0;
  while (start < text.value->size()) {
    size_t end = text.value->find('\n', start);
    if (end == std::string::npos) break;  // a last line cut short
    applyLine(scratch, text.value->substr(start, end - start));
    start = end + 1;
  }
  return scratch.entries;
}
