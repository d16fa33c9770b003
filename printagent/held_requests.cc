/*
 * Passes one print or discard request for held receipts from a command to the running agent
 * through a small JSON file beside the configuration. askHeld writes the file and polls until it
 * is gone; takeHeldRequest is the agent's side, and its removal of the file is the only
 * acknowledgement. askHeld then watches the status file's held list for a change and words its
 * answer from what is left there.
 */
#include "held_requests.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"
#include "status_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The status file's held receipts (by printer); an empty object when the
// file does not read.
nlohmann::json heldInFile(const std::string& statusFile) {
  // The limit is 4 MiB; a larger file is a read error and so counts as nothing held.
  Result<std::optional<std::string>> text = readRegularFile(statusFile, 4 << 20);
  if (!text.ok() || !text.value) return nlohmann::json::object();
  Result<nlohmann::json> doc = parseJSON(*text.value);
  if (!doc.ok() || !doc.value.is_object() || !doc.value.contains("held") || !doc.value["held"].is_object()) {
    return nlohmann::json::object();
  }
  return doc.value["held"];
}

// "2 still held (lan ADDR: out of paper)", or "" when none is held.
std::string heldCount(const nlohmann::json& held) {
  size_t n = 0;
  std::string causes;
  for (const auto& [key, jobs] : held.items()) {
    if (!jobs.is_array() || jobs.empty()) continue;
    n += jobs.size();
    // Only the first job's cause stands for its printer: two jobs at one printer and one at
    // another give "3 still held" with two causes.
    std::string cause = jobs[0].is_object() && jobs[0].contains("cause") && jobs[0]["cause"].is_string()
                            ? jobs[0]["cause"].get<std::string>()
                            : "";
    causes += (causes.empty() ? "" : ", ") + key + ": " + cause;
  }
  return n == 0 ? "" : std::to_string(n) + " still held (" + causes + ")";
}

}  // namespace

std::string heldRequestPath(const std::string& configPath) { return dirName(configPath) + "/held-request.json"; }

Error writeHeldRequest(const std::string& path, const HeldRequest& request) {
  nlohmann::json j;
  j["action"] = request.action == HeldAction::Print ? "print" : "discard";
  j["job_id"] = request.jobID;
  // The rename keeps takeHeldRequest from reading half a request; skipping the sync means a crash
  // may lose it.
  return writeFileAtomically(path, writeJSON(j), 0600, SyncToDisk::No);
}

// The file is removed before its text is checked, so a malformed request is dropped once instead
// of being met again on the next call. The asker still sees it as taken.
std::optional<HeldRequest> takeHeldRequest(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  Result<std::optional<std::string>> text = readRegularFile(path, 4096);
  ::unlink(path.c_str());
  if (!text.ok() || !text.value) return std::nullopt;
  Result<nlohmann::json> doc = parseJSON(*text.value);
  if (!doc.ok() || !doc.value.is_object()) return std::nullopt;
  const nlohmann::json& j = doc.value;
  HeldRequest r;
  if (!j.contains("action") || !j["action"].is_string()) return std::nullopt;
  std::string action = j["action"].get<std::string>();
  if (action == "print") r.action = HeldAction::Print;
  else if (action == "discard") r.action = HeldAction::Discard;
  else return std::nullopt;
  if (j.contains("job_id") && j["job_id"].is_number_integer()) r.jobID = j["job_id"].get<int64_t>();
  if (r.jobID < 0) return std::nullopt;
  return r;
}

Result<std::string> askHeld(const std::string& configPath, const HeldRequest& request, std::chrono::milliseconds wait,
                            std::chrono::milliseconds settle) {
  std::string path = heldRequestPath(configPath);
  std::string status = statusPath(configPath);
  // Taken before the request is written; otherwise a quick agent's change would already be in it
  // and the settle loop would run to its end.
  nlohmann::json before = heldInFile(status);
  if (Error err = writeHeldRequest(path, request)) return {"", err};
  auto deadline = Clock::now() + wait;
  while (::access(path.c_str(), F_OK) == 0) {
    // Withdraws the request, so that an agent started later does not act on it. The seconds are
    // cut to whole ones: 1500 ms reads "1 s".
    if (Clock::now() >= deadline) {
      ::unlink(path.c_str());
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      return {"", makeError("the print agent did not answer within " + std::to_string(secs) + " s: is it running?")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The agent took it; the status file shows the held list once it changes.
  deadline = Clock::now() + settle;
  // An unchanged list is no error: after `settle` the answer reports whatever is still held.
  while (heldInFile(status) == before && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string left = heldCount(heldInFile(status));
  std::string done = request.action == HeldAction::Discard ? "OK: discarded at the till"
                     : request.jobID ? "OK: asked the printer to print held job " + std::to_string(request.jobID)
                                     : "OK: asked the printers to print the held receipts";
  return {left.empty() ? done : done + "; " + left, nullptr};
}
