/*
 * Hands raw bytes to a CUPS queue through the lp program, and reads the queues and the default one
 * from lpstat's output. Questions lp cannot answer clearly, such as whether a queue still exists,
 * go to CUPS itself as IPP requests, and so do the resume operations. A print goes from temporary
 * file to lp, then to the job number in lp's answer, which is what the job is followed by. The
 * parsers take plain text and run nothing; the listing functions run lpstat and pass its output to
 * them.
 */
#include "printer_cups.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cups_job.h"
#include "cups_lib.h"
#include "file_io.h"
#include "log.h"
#include "process.h"
#include "text_words.h"

namespace {

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

// Text ending in a newline yields a last empty element, and empty text yields one: "a\n" gives "a"
// and "". The parsers' word checks drop these.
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

// True when CUPS answers that it has no queue `queue`.
bool queueRemoved(const std::string& queue) {
  const CupsLib& c = cupsLib();
  CupsConnection http = connectCups();
  // No connection or any other status counts as "not removed", so the caller falls back to lp's
  // own error.
  if (!http) return false;
  ipp_t* req = c.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, cupsPrinterUri(queue).c_str());
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  // cupsDoRequest frees the request, so only the response needs an owner here.
  CupsIpp resp(c.cupsDoRequest(http.get(), req, "/"));
  return resp && c.ippGetStatusCode(resp.get()) == IPP_STATUS_ERROR_NOT_FOUND;
}

}  // namespace

QueuedPrint sendToSystemPrinter(const std::string& queue, const std::string& data, const CupsFollowLimits& limits,
                                const std::function<void()>& accepted) {
  std::string path = tempDir() + "/kassora-XXXXXX.bin";
  // The 4 is the length of ".bin", which must stay in step with the template. The X's are replaced
  // inside `path` itself, so from here on it names the real file.
  OwnedFd fd(::mkostemps(path.data(), 4, O_CLOEXEC));
  if (!fd.valid()) return {pathError("open", tempDir() + "/kassora-*.bin", errno)};
  Error err = writeAll(fd.get(), data, path);
  // Closed before lp reads the file, since a failed write may only show up at close. An earlier
  // write error is kept over this one.
  if (int e = fd.close(); e != 0 && !err) err = pathError("close", path, e);
  if (err) {
    ::unlink(path.c_str());
    return {err};
  }

  // The queue name is one argument whatever it holds: no shell sees it.
  Result<std::string> out = processCombinedOutput({"lp", "-d", queue, "-o", "raw", path});
  ::unlink(path.c_str());
  if (!out.ok()) {
    // lp's words are in the user's language; CUPS says plainly whether the queue is there.
    bool ran = errorText(out.err).rfind("exit status", 0) == 0;
    // Only an lp that ran and exited non-zero leads to the question. A missing program ("exec:
    // ...") or a killed one ("signal: killed") says nothing about the queue.
    if (ran && queueRemoved(queue)) return {makeError("printer queue " + queue + " no longer exists on this PC: set it up again")};
    return {makeError("lp: " + errorText(out.err) + ": " + trimSpace(out.value))};
  }
  // Accepted is not printed: a stopped queue keeps the job.
  int job = cupsJobFromLpOutput(out.value);
  if (job == 0) return {makeError("lp: no job number in its answer: " + trimSpace(out.value))};
  if (accepted) accepted();
  CupsJobEnd end = followCupsJob(queue, job, limits);
  // The job number is returned even with an error, which tells a job that failed in the queue from
  // one lp never took (0).
  return {end.err, job, end.waiting};
}

Error resumeQueue(const std::string& queue) {
  const CupsLib& c = cupsLib();
  if (!c.error.empty()) return makeError("cannot reach CUPS: " + c.error);
  CupsConnection http = connectCups();
  if (!http) return makeError("cannot reach CUPS to resume the printer queue " + queue);
  // Stopped and rejecting are separate states of a queue, so both operations are needed. A failure
  // of the second leaves the first in effect.
  for (ipp_op_t op : {IPP_OP_RESUME_PRINTER, IPP_OP_CUPS_ACCEPT_JOBS}) {
    ipp_status_t status = IPP_STATUS_OK;
    CupsIpp resp = cupsAdminRequest(http.get(), op, queue, status);
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return makeError("printer queue " + queue + " does not exist");
    if (cupsRefused(status)) {
      return makeError("CUPS did not let this user resume the printer queue " + queue +
                       ": ask the PC's administrator to add you to the lpadmin group, or to enable the queue");
    }
    // IPP has several success codes, up to this one, so comparing with IPP_STATUS_OK alone would
    // report some successes as failures.
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
      return makeError("CUPS could not resume the printer queue " + queue + ": " + c.cupsLastErrorString());
    }
  }
  return nullptr;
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
    // "printer Counter is idle." gives "Counter"; lines starting with another word, such as a
    // reason for a stop, are skipped.
    if (f.size() >= 2 && f[0] == "printer") names.push_back(f[1]);
  }
  return names;
}

std::string parseLpstatD(const std::string& out) {
  std::string text = trimSpace(out);
  if (text.find("default destination:") == std::string::npos) return "";
  // "system default destination: Counter" gives "Counter". Without a default, lpstat's sentence
  // has no colon after "destination" and the check above returns empty.
  return trimSpace(text.substr(text.rfind(':') + 1));
}

std::vector<std::string> listSystemPrinters() {
  Result<std::string> e = processOutput({"lpstat", "-e"});
  // A successful but empty answer is final; -p is tried only when -e fails.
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
