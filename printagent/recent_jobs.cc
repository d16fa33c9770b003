/*
 * Builds the receipt listing from the status file alone. The parsed file yields a table of printer
 * names, which is used to label each held job; the held and recent arrays then go out either as
 * one JSON object or as lines of text. Absent or mistyped parts of the file count as empty, while
 * a file that cannot be read or parsed is an error.
 */
#include "recent_jobs.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"
#include "log.h"
#include "status_file.h"

namespace {

std::string textOf(const nlohmann::json& j, const char* key) {
  // Texts from the server (labels, names, errors) shown one line each.
  return j.is_object() && j.contains(key) && j[key].is_string() ? cleanText(j[key].get<std::string>()) : "";
}

// Anything but an integer gives an empty string: 42 becomes "42", while 42.0 and "42" become "".
std::string numberOf(const nlohmann::json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_number_integer() ? std::to_string(j[key].get<int64_t>()) : "";
}

// The printers' names and addresses by key, from the file's entries.
nlohmann::json printersByKey(const nlohmann::json& file) {
  nlohmann::json names = nlohmann::json::object();
  if (!file.contains("printers") || !file["printers"].is_array()) return names;
  for (const nlohmann::json& p : file["printers"]) {
    // Type, one space, address: the same form as the keys of "held", which are looked up in this
    // table. A repeated key keeps the later name.
    std::string key = textOf(p, "type") + " " + textOf(p, "address");
    names[key] = {{"address", textOf(p, "address")}, {"name", textOf(p, "name")}};
  }
  return names;
}

}  // namespace

Result<std::string> recentJobs(const std::string& configPath, bool json) {
  std::string path = statusPath(configPath);
  nlohmann::json file = nlohmann::json::object();
  Result<std::optional<std::string>> text = readRegularFile(path, 4 << 20);
  if (!text.ok()) return {"", text.err};
  if (text.value) {
    Result<nlohmann::json> doc = parseJSON(*text.value);
    if (!doc.ok()) return {"", wrapError("read " + path + ": ", doc.err)};
    // Valid JSON that is not an object is treated like a file that does not exist yet.
    if (doc.value.is_object()) file = doc.value;
  }
  nlohmann::json names = printersByKey(file);
  nlohmann::json held = nlohmann::json::array();
  if (file.contains("held") && file["held"].is_object()) {
    for (const auto& [key, jobs] : file["held"].items()) {
      if (!jobs.is_array()) continue;
      // Each job is copied because members are added to it below.
      for (nlohmann::json h : jobs) {
        if (!h.is_object()) continue;
        // Only the first space splits, so an address may contain more: "usb Front Desk" gives type
        // "usb" and address "Front Desk".
        size_t space = key.find(' ');
        h["address"] = space == std::string::npos ? key : key.substr(space + 1);
        h["type"] = space == std::string::npos ? "" : key.substr(0, space);
        // A printer no longer listed under "printers" is shown by its address.
        h["printer"] = names.contains(key) ? names[key]["name"] : nlohmann::json(h["address"]);
        held.push_back(h);
      }
    }
  }
  // Nothing is sorted here; the order is the one the file has.
  nlohmann::json recent = file.contains("recent") && file["recent"].is_array() ? file["recent"] : nlohmann::json::array();
  if (json) {
    nlohmann::json out;
    out["held"] = held;
    out["recent"] = recent;
    return {writeJSON(out) + "\n", nullptr};
  }
  std::string out;
  out += held.empty() ? "No receipts held.\n" : "Held (waiting for the printer):\n";
  for (const nlohmann::json& h : held) {
    out += "  job " + numberOf(h, "job_id") + "  " + textOf(h, "label") + " on " + textOf(h, "printer") + ": " +
           textOf(h, "cause") + " since " + textOf(h, "since") + "\n";
  }
  out += recent.empty() ? "No jobs yet.\n" : "Recent jobs (newest first):\n";
  for (const nlohmann::json& r : recent) {
    std::string outcome = textOf(r, "outcome");
    if (outcome == "failed") outcome += ": " + textOf(r, "error");
    out += "  " + textOf(r, "time") + "  job " + numberOf(r, "job_id") + "  " + textOf(r, "label") + " on " +
           textOf(r, "name") + ": " + outcome + "\n";
  }
  return {out, nullptr};
}
