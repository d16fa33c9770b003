#include "cups_job.h"

#include <thread>

#include "cups_lib.h"
#include "log.h"

namespace {

using Clock = std::chrono::steady_clock;

// One IPP request about the queue or one of its jobs; null when CUPS did not
// answer or refused, with its status in `status` (0 when it did not answer).
CupsIpp ask(http_t* http, ipp_op_t op, const std::string& queue, int jobID, ipp_status_t* status = nullptr) {
  const CupsLib& c = cupsLib();
  ipp_t* req = c.ippNewRequest(op);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, cupsPrinterUri(queue).c_str());
  if (jobID > 0) c.ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobID);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  CupsIpp resp(c.cupsDoRequest(http, req, "/"));  // takes req
  if (status) *status = resp ? c.ippGetStatusCode(resp.get()) : static_cast<ipp_status_t>(0);
  if (!resp || c.ippGetStatusCode(resp.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
  return resp;
}

std::string withMessage(const std::string& text, const std::string& message) {
  return message.empty() ? text : text + ": " + message;
}

// Why the job cannot print now, or "" while it may still print.
std::string whyNot(http_t* http, const std::string& queue, int jobID, bool& completed) {
  const CupsLib& c = cupsLib();
  completed = false;
  std::string name = "printer queue " + queue;
  ipp_status_t status{};
  bool gone = false;  // CUPS accepted the job and no longer knows it
  if (CupsIpp job = ask(http, IPP_OP_GET_JOB_ATTRIBUTES, queue, jobID, &status)) {
    int state = cupsInteger(job.get(), "job-state");
    std::string message = cupsText(job.get(), "job-printer-state-message");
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
  if (CupsIpp printer = ask(http, IPP_OP_GET_PRINTER_ATTRIBUTES, queue, 0)) {
    std::string message = cupsText(printer.get(), "printer-state-message");
    if (cupsInteger(printer.get(), "printer-state") == IPP_PSTATE_STOPPED) {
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
  const CupsLib& c = cupsLib();
  if (!c.error.empty()) return makeError("printer queue " + queue + ": cannot follow the job: " + c.error);
  // The server lp used, read afresh for each job.
  CupsConnection http = connectCups();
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
