/*
 * Finds out how a print job ended by polling CUPS over IPP. The job number is read from lp's
 * answer; followCupsJob then opens one connection and looks at the job and its queue again and
 * again until the job completes, cannot print or runs out of time. Each look asks for the job
 * first and the queue second, and cupsReasonState turns the printer's reasons and message into a
 * state. A job reported as failed is canceled, while one that needs a person may be left waiting.
 * The library table must have loaded before its functions are called, which followCupsJob checks
 * itself and cancelCupsJob learns from a null connection.
 */
#include "cups_job.h"

#include <optional>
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
  // Job 0 means the request is about the queue itself. Otherwise printer-uri and job-id together
  // name the job.
  if (jobID > 0) c.ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobID);
  c.ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, c.cupsUser());
  CupsIpp resp(c.cupsDoRequest(http, req, "/"));  // takes req
  // Stored before the refusal check, so a caller given null can still tell "not found" from no
  // answer. 0 is also the OK status, so it means no answer only together with a null result.
  if (status) *status = resp ? c.ippGetStatusCode(resp.get()) : static_cast<ipp_status_t>(0);
  if (!resp || c.ippGetStatusCode(resp.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
  return resp;
}

std::string withMessage(const std::string& text, const std::string& message) {
  return message.empty() ? text : text + ": " + message;
}

bool hasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What the follow saw at one look.
struct Look {
  bool completed = false;
  std::string why;  // why the job cannot print, "" while it may
  PrinterState needs = PrinterState::Unknown;  // a person's fix it waits for
  bool connecting = false;  // CUPS is still connecting to the printer
};

// "none" is the keyword for no reason at all, so {"none"} gives "" and no empty brackets reach the
// message.
std::string reasonsText(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& r : reasons) {
    if (r == "none") continue;
    out += (out.empty() ? "" : ", ") + r;
  }
  return out;
}

const char* needText(PrinterState s) {
  switch (s) {
    case PrinterState::PaperOut: return "the printer is out of paper";
    case PrinterState::CoverOpen: return "the printer's cover is open";
    default: return "the printer is not connected, switched off or offline";
  }
}

// One look at the job and then its queue. A result with neither `completed` nor `why` set means
// the job may still print and is worth another look.
Look look(http_t* http, const std::string& queue, int jobID) {
  const CupsLib& c = cupsLib();
  Look out;
  std::string name = "printer queue " + queue;
  ipp_status_t status{};
  bool gone = false;  // CUPS accepted the job and no longer knows it
  // Stays 0 for a job CUPS has forgotten, which keeps such a job out of the processing branch
  // below.
  int state = 0;
  std::string jobMessage;
  if (CupsIpp job = ask(http, IPP_OP_GET_JOB_ATTRIBUTES, queue, jobID, &status)) {
    state = cupsInteger(job.get(), "job-state");
    jobMessage = cupsText(job.get(), "job-printer-state-message");
    // Settled before the queue is asked about, so a queue that stops after the job was printed
    // does not turn it into a failure.
    if (state == IPP_JSTATE_COMPLETED) {
      out.completed = true;
      return out;
    }
    if (state == IPP_JSTATE_ABORTED) out.why = withMessage(name + ": job aborted", jobMessage);
    if (state == IPP_JSTATE_CANCELED) out.why = withMessage(name + ": job canceled", jobMessage);
    if (state == IPP_JSTATE_STOPPED) out.why = withMessage(name + ": job stopped", jobMessage);
    // The agent holds no job itself: CUPS held it to retry after an error (retry-job).
    if (state == IPP_JSTATE_HELD) out.why = withMessage(name + ": job held by CUPS after an error", jobMessage);
    if (!out.why.empty()) return out;
  } else if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    // With job history off CUPS forgets a job once it has completed; the
    // queue's state says whether it can have printed.
    gone = true;
  } else {
    out.why = withMessage(name + ": job " + std::to_string(jobID) + " not found", c.cupsLastErrorString());
    return out;
  }
  // If this request fails while the job is still known, `why` stays empty and the follow simply
  // looks again.
  if (CupsIpp printer = ask(http, IPP_OP_GET_PRINTER_ATTRIBUTES, queue, 0)) {
    std::string message = cupsText(printer.get(), "printer-state-message");
    std::vector<std::string> reasons = cupsTexts(printer.get(), "printer-state-reasons");
    if (cupsInteger(printer.get(), "printer-state") == IPP_PSTATE_STOPPED) {
      out.why = withMessage(name + " is stopped", message.empty() ? "Paused" : message);
      return out;
    }
    // A missing attribute counts as accepting.
    ipp_attribute_t* accepting = c.ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (accepting && !c.ippGetBoolean(accepting, 0)) {
      out.why = withMessage(name + " is not accepting jobs", message);
      return out;
    }
    // What the printer says is about this job only while it is the one printing.
    if (state == IPP_JSTATE_PROCESSING) {
      // The job's own message goes before the queue's, which is used only when the job has none.
      std::string said = jobMessage.empty() ? message : jobMessage;
      PrinterState s = cupsReasonState(reasons, said);
      std::string why = said;
      // With the message "Load paper" and the reason media-empty-error this gives "Load paper
      // (media-empty-error)"; with no message, just the bracketed part.
      if (std::string r = reasonsText(reasons); !r.empty()) why += (why.empty() ? "" : " ") + ("(" + r + ")");
      if (s == PrinterState::Error) {
        out.why = withMessage(name + ": the printer reports an error", why);
        return out;
      }
      if (s != PrinterState::Unknown) {
        out.needs = s;
        out.why = withMessage(name + ": " + needText(s), why);
        return out;
      }
      for (const std::string& r : reasons) out.connecting = out.connecting || hasPrefix(r, "connecting-to-device");
      // `needs` is left Unknown on purpose: a single look cannot tell a normal start from a dead
      // printer, so followCupsJob drops or keeps this text by how long the connecting has lasted.
      if (out.connecting) out.why = withMessage(name + ": " + needText(PrinterState::Offline), why);
    }
  } else if (gone) {
    out.why = withMessage(name + ": job " + std::to_string(jobID) + " not found", c.cupsLastErrorString());
    return out;
  }
  // Reached only when the queue answered, is not stopped and does not refuse jobs; in the other
  // cases a forgotten job has already been given a `why`.
  if (gone) {
    logLine(name + ": CUPS no longer knows job " + std::to_string(jobID) +
            " (job history off): taken as printed, not confirmed");
    out.completed = true;
  }
  return out;
}

}  // namespace

// For "request id is Front-Bar-12 (1 file(s))" the id ends at the space, giving "Front-Bar-12",
// and the number follows the last dash: 12. The last dash is used because queue names may hold
// dashes themselves.
int cupsJobFromLpOutput(const std::string& out) {
  const std::string mark = "request id is ";
  size_t at = out.find(mark);
  if (at == std::string::npos) return 0;
  size_t end = out.find_first_of(" \n", at + mark.size());
  std::string id = out.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
  size_t dash = id.rfind('-');
  if (dash == std::string::npos) return 0;
  try {
    // stoi throws when no number follows the dash or it does not fit an int; both count as no job.
    return std::stoi(id.substr(dash + 1));
  } catch (...) {
    return 0;
  }
}

// Out of paper wins at once and an open cover overrides what came before it, while offline and
// error are taken only if nothing was found yet. Prefixes are compared because a reason may carry
// a suffix: media-empty-warning counts like media-empty.
PrinterState cupsReasonState(const std::vector<std::string>& reasons, const std::string& message) {
  PrinterState state = PrinterState::Unknown;
  for (const std::string& r : reasons) {
    if (hasPrefix(r, "media-empty") || hasPrefix(r, "media-needed")) return PrinterState::PaperOut;
    if (hasPrefix(r, "cover-open") || hasPrefix(r, "door-open") || hasPrefix(r, "interlock-open"))
      state = PrinterState::CoverOpen;
    else if (state == PrinterState::Unknown && (hasPrefix(r, "offline") || hasPrefix(r, "shutdown")))
      state = PrinterState::Offline;
    else if (state == PrinterState::Unknown && r.size() > 6 && r.compare(r.size() - 6, 6, "-error") == 0)
      state = PrinterState::Error;
  }
  // A plain error or no finding still goes on to the message, which can be more exact: an "-error"
  // reason with "The printer is not responding" becomes Offline.
  if (state != PrinterState::Unknown && state != PrinterState::Error) return state;
  // The backends' own words for a printer they cannot reach, given with or
  // without a reason (the libusb backend gives none).
  for (const char* text : {"Waiting for printer to become available", "The printer is not connected",
                           "The printer is in use", "The printer is unreachable at this time",
                           "The printer may not exist or is unavailable at this time", "The printer is not responding"}) {
    if (message.find(text) != std::string::npos) return PrinterState::Offline;
  }
  return state;
}

CupsJobEnd followCupsJob(const std::string& queue, int jobID, const CupsFollowLimits& limits) {
  const CupsLib& c = cupsLib();
  std::string name = "printer queue " + queue;
  if (!c.error.empty()) return {makeError(name + ": cannot follow the job: " + c.error)};
  // The server lp used, read afresh for each job.
  CupsConnection http = connectCups();
  if (!http) return {makeError(name + ": cannot reach CUPS to follow job " + std::to_string(jobID))};

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + limits.deadline;
  // Start of the current unbroken run of connecting looks; one look without it starts the count
  // anew.
  std::optional<Clock::time_point> connectingSince;
  Look seen;
  for (;;) {
    seen = look(http.get(), queue, jobID);
    if (seen.completed) return {};
    if (seen.connecting) {
      if (!connectingSince) connectingSince = Clock::now();
      // With a 10 s limit and connecting first seen at second 1, looks before second 11 have their
      // text cleared and the loop goes on; the first look from then on keeps it and ends the
      // follow as Offline.
      if (Clock::now() - *connectingSince >= limits.connecting) seen.needs = PrinterState::Offline;
      else seen.why.clear();
    } else {
      connectingSince.reset();
    }
    if (!seen.why.empty()) break;
    // Tested after the look, so even a zero deadline gives the job one look, and a job found
    // completed at the last moment still counts as printed.
    if (Clock::now() >= deadline) {
      seen.why = name + ": job still waiting after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count()) + " s";
      break;
    }
    std::this_thread::sleep_for(limits.every);
  }
  // Running out of time leaves `needs` Unknown, so such a job is canceled below even with mayWait.
  if (seen.needs != PrinterState::Unknown && limits.mayWait) return {makeError(seen.why), seen.needs};
  // Reported failed, so it must not print later.
  c.cupsCancelJob2(http.get(), queue.c_str(), jobID, 0);
  return {makeError(seen.why)};
}

void cancelCupsJob(const std::string& queue, int jobID) {
  const CupsLib& c = cupsLib();
  CupsConnection http = connectCups();
  if (http && c.cupsCancelJob2(http.get(), queue.c_str(), jobID, 0) == 0) return;
  // The library's error text is asked for only with a connection, since without one the table may
  // hold null pointers.
  logLine("printer queue " + queue + ": could not cancel job " + std::to_string(jobID) + ": " +
          (http ? c.cupsLastErrorString() : "cannot reach CUPS"));
}
