#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "json_write.h"

namespace {

const char* stepName(JobStep step) {
  switch (step) {
    case JobStep::Started: return "started";
    case JobStep::Printed: return "printed";
    case JobStep::Failed: return "failed";
    case JobStep::Reported: return "reported";
  }
  return "";
}

std::optional<JobStep> stepOf(const std::string& name) {
  for (JobStep s : {JobStep::Started, JobStep::Printed, JobStep::Failed, JobStep::Reported}) {
    if (name == stepName(s)) return s;
  }
  return std::nullopt;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string recordLine(int64_t jobID, JobStep step, const std::string& error, int64_t at) {
  nlohmann::json j;
  j["at"] = at;
  j["error"] = error;
  j["job"] = jobID;
  j["step"] = stepName(step);
  return writeJSON(j) + "\n";
}

void apply(std::map<int64_t, JournalEntry>& entries, int64_t jobID, JobStep step, const std::string& error,
           int64_t at) {
  JournalEntry& e = entries[jobID];
  e.JobID = jobID;
  e.at = at;
  if (step == JobStep::Reported) {
    e.reported = true;
    return;
  }
  e.state = step;
  e.error = error;
  e.reported = false;
}

// The lines that describe `e` (its steps in order).
std::string entryLines(const JournalEntry& e) {
  std::string out = recordLine(e.JobID, e.state, e.error, e.at);
  if (e.reported) out += recordLine(e.JobID, JobStep::Reported, "", e.at);
  return out;
}

// Keeps the newest `keep` entries younger than keepSeconds; entries whose
// outcome the server has not accepted are kept regardless, or it would never
// hear of them.
void dropOld(Journal& j) {
  int64_t cutoff = unixNow() - j.keepSeconds;
  std::vector<JournalEntry> all;
  for (const auto& [id, e] : j.entries) all.push_back(e);
  std::sort(all.begin(), all.end(), [](const JournalEntry& a, const JournalEntry& b) {
    return a.at != b.at ? a.at > b.at : a.JobID > b.JobID;
  });
  std::map<int64_t, JournalEntry> kept;
  for (size_t i = 0; i < all.size(); ++i) {
    const JournalEntry& e = all[i];
    bool pending = !e.reported && e.state != JobStep::Started;
    if (pending || (i < j.keep && e.at >= cutoff)) kept[e.JobID] = e;
  }
  j.entries = std::move(kept);
}

// Rewrites the file with the kept entries and reopens it for appending.
Error rewrite(Journal& j) {
  dropOld(j);
  if (j.path.empty()) return nullptr;
  std::string data;
  for (const auto& [id, e] : j.entries) data += entryLines(e);
  if (Error err = writeFileAtomically(j.path, data, 0600)) return err;
  j.fd = OwnedFd(::open(j.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!j.fd.valid()) return pathError("open", j.path, errno);
  j.lines = 0;
  for (const auto& [id, e] : j.entries) j.lines += e.reported ? 2 : 1;
  j.unsynced.clear();
  return nullptr;
}

}  // namespace

std::string journalPath(const std::string& configPath) { return dirName(configPath) + "/jobs.journal"; }

Error openJournal(Journal& j, const std::string& path) {
  std::lock_guard<std::mutex> lock(j.mu);
  j.path = path;
  j.entries.clear();
  // The journal is opened once, before this run's first write.
  removeInterruptedWrites(path);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
    if (!rec.is_object()) continue;  // a line cut short by a crash
    auto id = rec.find("job");
    auto step = rec.find("step");
    if (id == rec.end() || !id->is_number_integer() || step == rec.end() || !step->is_string()) continue;
    std::optional<JobStep> s = stepOf(step->get<std::string>());
    if (!s) continue;
    std::string error = rec.value("error", std::string());
    int64_t at = rec.value("at", int64_t{0});
    apply(j.entries, id->get<int64_t>(), *s, error, at);
  }
  return rewrite(j);
}

Error recordStep(Journal& j, int64_t jobID, JobStep step, const std::string& error, bool syncNow) {
  std::lock_guard<std::mutex> lock(j.mu);
  int64_t at = unixNow();
  apply(j.entries, jobID, step, error, at);
  if (j.path.empty()) {
    if (j.entries.size() > 2 * j.keep) dropOld(j);
    return nullptr;
  }
  if (!j.fd.valid()) return makeError("journal " + j.path + " is not open");
  std::string line = recordLine(jobID, step, error, at);
  if (Error err = writeAll(j.fd.get(), line, j.path)) return err;
  // A lost "reported" only means the report is sent once more: it need not
  // wait for the disk.
  if (step == JobStep::Reported) {
  } else if (!syncNow) {
    j.unsynced.insert(jobID);
  } else {
    if (::fdatasync(j.fd.get()) != 0) return pathError("sync", j.path, errno);
    j.unsynced.clear();
  }
  if (++j.lines > 4 * j.keep) return rewrite(j);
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
  std::vector<JournalEntry> out;
  for (const auto& [id, e] : j.entries) {
    if (!e.reported && e.state != JobStep::Started && !j.unsynced.count(id)) out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.at < b.at; });
  return out;
}

std::map<int64_t, JournalEntry> readJournal(const std::string& path) {
  std::map<int64_t, JournalEntry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
    if (!rec.is_object()) continue;
    auto id = rec.find("job");
    auto step = rec.find("step");
    if (id == rec.end() || !id->is_number_integer() || step == rec.end() || !step->is_string()) continue;
    std::optional<JobStep> s = stepOf(step->get<std::string>());
    if (!s) continue;
    apply(entries, id->get<int64_t>(), *s, rec.value("error", std::string()), rec.value("at", int64_t{0}));
  }
  return entries;
}
