/*
 * Builds the support archive in two steps that a caller runs in order. gather_support_files
 * collects texts from the agent, lpstat and the files beside the configuration, then strips the
 * secrets from them all. write_support_report puts the result into a temporary folder and has tar
 * pack it under a free name in the target folder. A source that cannot be run leaves its error as
 * text in its entry, so gathering itself has no failure result; only writing can return an error.
 */
#include "support_report.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "agent_process.h"
#include "build_version.h"
#include "child_process.h"
#include "download_names.h"
#include "file_text.h"
#include "identity.h"
#include "printer_reports.h"

namespace {

constexpr const char* kRemoved = "[removed]";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Walks objects and arrays recursively, so a password nested in a list of printers is found too.
// Keys are compared in lower case.
void collect_secrets(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::string k = lower(key);
      if (member.is_string() && (k == "token" || k == "password" || k == "pass")) out.push_back(member.get<std::string>());
      collect_secrets(member, out);
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& member : value) collect_secrets(member, out);
  }
}

// The agent's answer to `options`, or why there is none.
std::string agent_says(const AgentPaths& paths, const std::vector<std::string>& options) {
  Result<std::string> run = run_agent(paths, options, std::nullopt);
  return run.ok() ? run.value() : "(the agent did not answer: " + run.error() + ")\n";
}

// Keeps stderr as well and ignores the exit status: when lpstat complains, its complaint is what
// the report should show.
std::string command_says(const std::vector<std::string>& argv) {
  Result<ChildOutput> run = run_child(argv, std::nullopt);
  if (!run.ok()) return "(" + run.error() + ")\n";
  return run.value().out + run.value().err;
}

std::string os_version() {
  std::string pretty;
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = line.substr(12);
  }
  // Strips the quotes os-release puts around the value: "Debian" in quotes becomes Debian. Without
  // a PRETTY_NAME the kernel's system name stands in.
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  utsname u{};
  ::uname(&u);
  return (pretty.empty() ? std::string(u.sysname) : pretty) + " (" + u.sysname + " " + u.release + " " + u.machine + ")";
}

// Gives counts only, so no record's content reaches the report. A blank line or a record without a
// text "step" counts as unreadable; the newline ending the last line adds no extra one.
std::string journal_counts(const std::string& text) {
  std::map<std::string, int> steps;
  size_t unreadable = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
    if (rec.is_object() && rec.contains("step") && rec["step"].is_string()) steps[rec["step"].get<std::string>()]++;
    else unreadable++;
  }
  std::string out = "jobs.journal records by step:\n";
  for (const auto& [step, n] : steps) out += "  " + step + ": " + std::to_string(n) + "\n";
  out += "  unreadable lines: " + std::to_string(unreadable) + "\n";
  out += "(unreported and cut-off jobs: see status.txt)\n";
  return out;
}

}  // namespace

std::vector<std::string> config_secrets(const std::string& config_text) {
  std::vector<std::string> out;
  // Text that is not JSON yields a discarded value instead of an exception, and so an empty list.
  collect_secrets(nlohmann::json::parse(config_text, nullptr, false), out);
  return out;
}

std::string remove_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;  // a short one would blank ordinary words
    // The search resumes behind the inserted marker. A secret such as "move", which the marker
    // itself contains, would otherwise be found again without end.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(kRemoved)))
      text.replace(at, secret.size(), kRemoved);
  }
  // Catches tokens that are not in the list. The value ends at white space or a quote, and $1
  // keeps the word as it was written: "bearer abc" becomes "bearer [removed]".
  static const std::regex bearer("(Bearer )[^\\s\"']+", std::regex::icase);
  return std::regex_replace(text, bearer, std::string("$1") + kRemoved);
}

// Scans backwards from the end, stepping over a final newline first so that it does not count as a
// line. For "a\nb\nc\n" and 2, the second newline met is the one after "a", and "b\nc\n" is
// returned.
std::string last_lines(const std::string& text, size_t count) {
  if (count == 0) return "";
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') end--;
  size_t at = end;
  for (size_t seen = 0; at > 0; at--) {
    if (text[at - 1] == '\n' && ++seen == count) break;
  }
  return text.substr(at);
}

std::vector<SupportFile> gather_support_files(const AgentPaths& paths, const SupportFacts& facts) {
  std::string folder = std::filesystem::path(paths.config).parent_path().string();
  std::vector<std::string> secrets = config_secrets(read_file_or_empty(paths.config));
  secrets.insert(secrets.end(), facts.secrets.begin(), facts.secrets.end());

  // facts.versions is joined as it is, so unless empty it must end with its own newline, or the
  // agent's line runs into it.
  std::string versions = std::string(kProductName) + " shell " + kBuildVersion + "\n" + facts.versions;
  versions += "Agent: " + agent_says(paths, {"--version"});
  versions += "OS: " + os_version() + "\n";
  std::string warnings;
  for (const std::string& w : facts.recent_warnings) warnings += w + (w.empty() || w.back() != '\n' ? "\n" : "");
  if (warnings.empty()) warnings = "(none)\n";

  std::vector<SupportFile> files = {
      {"versions.txt", versions},
      {"status.txt", agent_says(paths, {"--status"})},
      {"status-json.txt", agent_says(paths, {"--status", "--json"})},
      {"status.json", read_file_or_empty(status_file_path(paths.config))},
      {"agent-log.txt", last_lines(read_file_or_empty(folder + "/agent.log"), kSupportLogLines)},
      {"journal.txt", journal_counts(read_file_or_empty(folder + "/jobs.journal"))},
      {"printers.txt", agent_says(paths, {"--list-printers", "--json"})},
      {"cups.txt", command_says({"lpstat", "-t"})},
      {"shell-warnings.txt", warnings},
  };
  // Every entry passes through here, so one added to the list above is covered as well.
  for (SupportFile& f : files) f.text = remove_secrets(std::move(f.text), secrets);
  return files;
}

Result<std::string> write_support_report(const std::vector<SupportFile>& files, const std::string& folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/kassora-support-XXXXXX";
  if (!::mkdtemp(work.data())) return Error{"Cannot make a temporary folder: " + std::string(std::strerror(errno))};
  // Declared once the folder exists, so each return below, early or not, deletes it with its
  // contents.
  struct RemoveAll {
    std::string path;
    ~RemoveAll() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{work};

  const std::string inner = "kassora-support-report";
  std::filesystem::create_directory(work + "/" + inner);
  for (const SupportFile& f : files) {
    std::ofstream out(work + "/" + inner + "/" + f.name, std::ios::binary);
    out << f.text;
    if (!out) return Error{"Cannot write " + f.name + " for the report"};
  }

  // O_EXCL creates the file only if the name is free, which reserves it before tar overwrites it.
  std::optional<ChosenName> name = choose_download_name(kSupportReportName, [&](const std::string& candidate) {
    int fd = ::open((folder + "/" + candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return ClaimResult::claimed;
    }
    return errno == EEXIST ? ClaimResult::taken : ClaimResult::unknown;
  });
  if (!name) return Error{"Downloads already holds " + std::to_string(kMaxCollisionNumber) + " support reports."};
  std::string path = folder + "/" + name->name;
  Result<ChildOutput> tar = run_child({"tar", "-czf", path, "-C", work, inner}, std::nullopt);
  // The reserved file is removed on failure, so no empty or partial archive stays behind.
  if (!child_succeeded(tar)) {
    ::unlink(path.c_str());
    return Error{"Cannot write the support report: " + (tar.ok() ? "tar " + tar.value().err : tar.error())};
  }
  return path;
}
