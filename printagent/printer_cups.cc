/*
 * Hands a job to lp through a temporary file and reads lpstat's output to find queues. Sending has
 * a fixed order: write and close the file, run lp, delete the file, take the job number from lp's
 * answer, report acceptance, then follow the job. The lookups turn a failed lpstat into an empty
 * result, the same as finding no queue.
 */
#include "printer_cups.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cups_job.h"
#include "file_io.h"
#include "log.h"
#include "process.h"
#include "text_words.h"

namespace {

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

// A final newline yields one more, empty element: "a\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

Error sendToSystemPrinter(const std::string& queue, const std::string& data, const CupsFollowLimits& limits,
                          const std::function<void()>& accepted) {
  std::string path = tempDir() + "/kassora-XXXXXX.bin";
  // The 4 is the length of ".bin"; mkostemps fills in the X's inside `path` itself, which then
  // names the real file.
  OwnedFd fd(::mkostemps(path.data(), 4, O_CLOEXEC));
  if (!fd.valid()) return pathError("open", tempDir() + "/kassora-*.bin", errno);
  Error err = writeAll(fd.get(), data, path);
  // A close error is kept only if the write succeeded, so the first failure is reported.
  if (int e = fd.close(); e != 0 && !err) err = pathError("close", path, e);
  if (err) {
    ::unlink(path.c_str());
    return err;
  }

  // The queue name is one argument whatever it holds: no shell sees it.
  Result<std::string> out = processCombinedOutput({"lp", "-d", queue, "-o", "raw", path});
  ::unlink(path.c_str());
  if (!out.ok()) return makeError("lp: " + errorText(out.err) + ": " + trimSpace(out.value));
  // Accepted is not printed: a stopped queue keeps the job.
  int job = cupsJobFromLpOutput(out.value);
  if (job == 0) return makeError("lp: no job number in its answer: " + trimSpace(out.value));
  // Comes before following, which can still fail although CUPS already holds the job.
  if (accepted) accepted();
  return followCupsJob(queue, job, limits);
}

std::vector<std::string> parseLpstatE(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : lines(out)) {
    std::vector<std::string> f = splitWords(line);
    if (!f.empty()) names.push_back(f[0]);
  }
  return names;
}

std::vector<std::string> parseLpstatP(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : lines(out)) {
    std::vector<std::string> f = splitWords(line);
    if (f.size() >= 2 && f[0] == "printer") names.push_back(f[1]);
  }
  return names;
}

std::string parseLpstatD(const std::string& out) {
  std::string text = trimSpace(out);
  // "no system default destination" lacks this text and gives empty; "system default destination:
  // bar" gives "bar".
  if (text.find("default destination:") == std::string::npos) return "";
  return trimSpace(text.substr(text.rfind(':') + 1));
}

std::vector<std::string> listSystemPrinters() {
  Result<std::string> e = processOutput({"lpstat", "-e"});
  // A successful -e is final even when it lists nothing.
  if (e.ok()) return parseLpstatE(e.value);
  Result<std::string> p = processOutput({"lpstat", "-p"});
  if (!p.ok()) return {};
  return parseLpstatP(p.value);
}

std::string defaultSystemPrinter() {
  Result<std::string> d = processOutput({"lpstat", "-d"});
  if (!d.ok()) return "";
  return parseLpstatD(d.value);
}
