#include "cups_job.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <memory>
#include <thread>

#include "log.h"

namespace {

using Clock = std::chrono::steady_clock;

// libcups and what it brings along (TLS, DNS-SD, D-Bus) are loaded on the
// first CUPS job only: most stations print on network printers, and an idle
// agent stays as small as it can be.
struct Cups {
#define CUPS_FN(name) decltype(&::name) name = nullptr;
  CUPS_FN(cupsSetServer) CUPS_FN(cupsServer) CUPS_FN(ippPort) CUPS_FN(cupsEncryption) CUPS_FN(httpConnect2)
  CUPS_FN(httpClose) CUPS_FN(httpAssembleURIf) CUPS_FN(ippNewRequest) CUPS_FN(ippAddString) CUPS_FN(ippAddInteger)
  CUPS_FN(cupsUser) CUPS_FN(cupsDoRequest) CUPS_FN(ippGetStatusCode) CUPS_FN(ippDelete) CUPS_FN(ippFindAttribute)
  CUPS_FN(ippGetString) CUPS_FN(ippGetInteger) CUPS_FN(ippGetBoolean) CUPS_FN(cupsLastErrorString)
  CUPS_FN(cupsCancelJob2)
#undef CUPS_FN
  std::string error;  // why it could not be loaded
};

Cups loadCups() {
  Cups c;
  void* lib = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    c.error = ::dlerror();
    return c;
  }
  bool all = true;
#define CUPS_LOAD(name) \
  c.name = reinterpret_cast<decltype(c.name)>(::dlsym(lib, #name)); \
  all = all && c.name;
  CUPS_LOAD(cupsSetServer) CUPS_LOAD(cupsServer) CUPS_LOAD(ippPort) CUPS_LOAD(cupsEncryption) CUPS_LOAD(httpConnect2)
  CUPS_LOAD(httpClose) CUPS_LOAD(httpAssembleURIf) CUPS_LOAD(ippNewRequest) CUPS_LOAD(ippAddString)
  CUPS_LOAD(ippAddInteger) CUPS_LOAD(cupsUser) CUPS_LOAD(cupsDoRequest) CUPS_LOAD(ippGetStatusCode)
  CUPS_LOAD(ippDelete) CUPS_LOAD(ippFindAttribute) CUPS_LOAD(ippGetString) CUPS_LOAD(ippGetInteger)
  CUPS_LOAD(ippGetBoolean) CUPS_LOAD(cupsLastErrorString) CUPS_LOAD(cupsCancelJob2)
#undef CUPS_LOAD
  if (!all) c.error = "libcups.so.2 lacks a function the agent needs";
  return c;
}

// Loaded once and never changed after.
const Cups& cups() {
  static const Cups loaded = loadCups();
  return loaded;
}

struct HttpClose {
  void operator()(http_t* h) const { cups().httpClose(h); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* i) const { cups().ippDelete(i); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

std::string textOf(ipp_t* resp, const char* name) {
  const Cups& c = cups();
  ipp_attribute_t* a = c.ippFindAttribute(resp, name, IPP_TAG_ZERO);
  const char* s = a ? c.ippGetString(a, 0, nullptr) : nullptr;
  return s ? s : "";
}

int intOf(ipp_t* resp, const char* name) {
  const Cups& c = cups();
  ipp_attribute_t* a = c.ippFindAttribute(resp, name, IPP_TAG_ZERO);
  return a ? c.ippGetInteger(a, 0) : 0;
}

std::string printerUri(const std::string& queue) {
  const Cups& c = cups();
  char uri[1024];
  c.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
  return uri;
}

// One IPP request about the queue or one of its jobs; null when CUPS did not
// answer or refused, with its status in `status` (0 when it did not answer).
Ipp ask(http_t* http, ipp_op_t op, const std::string& queue, int jobID, ipp_status_t* status = nullptr) {
  const Cups& c = cups();
  ipp_t* req = c.ippNewRequest(op);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(queue).c_str());
  if (jobID > 0) c.ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobID);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  Ipp resp(c.cupsDoRequest(http, req, "/"));  // takes req
  if (status) *status = resp ? c.ippGetStatusCode(resp.get()) : static_cast<ipp_status_t>(0);
  if (!resp || c.ippGetStatusCode(resp.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
  return resp;
}

std::string withMessage(const std::string& text, const std::string& message) {
  return message.empty() ? text : text + ": " + message;
}

// Why the job cannot print now, or "" while it may still print.
std::string whyNot(http_t* http, const std::string& queue, int jobID, bool& completed) {
  const Cups& c = cups();
  completed = false;
  std::string name = "printer queue " + queue;
  ipp_status_t status{};
  bool gone = false;  // CUPS accepted the job and no longer knows it
  if (Ipp job = ask(http, IPP_OP_GET_JOB_ATTRIBUTES, queue, jobID, &status)) {
    int state = intOf(job.get(), "job-state");
    std::string message = textOf(job.get(), "job-printer-state-message");
    if (state == IPP_JSTATE_COMPLETED) {
      completed = true;
      return "";
    }
    if (state == IPP_JSTATE_ABORTED) return withMessage(name + ": job aborted", message);
    if (state == IPP_JSTATE_CANCELED) return withMessage(name + ": job canceled", message);
    if (state == IPP_JSTATE_STOPPED) return withMessage(name + ": job stopped", message);
  } else if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    // With job history off CUPS forgets a job once it has completed; the
    // queue's state says whether it can have printed.
    gone = true;
  } else {
    return withMessage(name + ": job " + std::to_string(jobID) + " not found", c.cupsLastErrorString());
  }
  if (Ipp printer = ask(http, IPP_OP_GET_PRINTER_ATTRIBUTES, queue, 0)) {
    std::string message = textOf(printer.get(), "printer-state-message");
    if (intOf(printer.get(), "printer-state") == IPP_PSTATE_STOPPED) {
      return withMessage(name + " is stopped", message.empty() ? "Paused" : message);
    }
    ipp_attribute_t* accepting = c.ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (accepting && !c.ippGetBoolean(accepting, 0)) return withMessage(name + " is not accepting jobs", message);
  } else if (gone) {
    return withMessage(name + ": job " + std::to_string(jobID) + " not found", c.cupsLastErrorString());
  }
  if (gone) {
    logLine(name + ": CUPS no longer knows job " + std::to_string(jobID) +
            " (job history off): taken as printed, not confirmed");
    completed = true;
  }
  return "";
}

}  // namespace

int cupsJobFromLpOutput(const std::string& out) {
  const std::string mark = "request id is ";
  size_t at = out.find(mark);
  if (at == std::string::npos) return 0;
  size_t end = out.find_first_of(" \n", at + mark.size());
  std::string id = out.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
  size_t dash = id.rfind('-');
  if (dash == std::string::npos) return 0;
  try {
    return std::stoi(id.substr(dash + 1));
  } catch (...) {
    return 0;
  }
}

Error followCupsJob(const std::string& queue, int jobID, const CupsFollowLimits& limits) {
  const Cups& c = cups();
  if (!c.error.empty()) return makeError("printer queue " + queue + ": cannot follow the job: " + c.error);
  // The server lp used: CUPS_SERVER, client.conf or the local default, read
  // afresh for each job.
  c.cupsSetServer(nullptr);
  Connection http(c.httpConnect2(c.cupsServer(), c.ippPort(), nullptr, AF_UNSPEC, c.cupsEncryption(), 1, 30000, nullptr));
  std::string name = "printer queue " + queue;
  if (!http) return makeError(name + ": cannot reach CUPS to follow job " + std::to_string(jobID));

  Clock::time_point deadline = Clock::now() + limits.deadline;
  std::string why;
  for (;;) {
    bool completed = false;
    why = whyNot(http.get(), queue, jobID, completed);
    if (completed) return nullptr;
    if (!why.empty()) break;
    if (Clock::now() >= deadline) {
      why = name + ": job still waiting after " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count()) + " s";
      break;
    }
    std::this_thread::sleep_for(limits.every);
  }
  // Reported failed, so it must not print later.
  c.cupsCancelJob2(http.get(), queue.c_str(), jobID, 0);
  return makeError(why);
}
