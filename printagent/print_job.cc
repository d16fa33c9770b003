#include "print_job.h"

#include "base64.h"
#include "log.h"
#include "printer_key.h"

namespace {

constexpr size_t kMaxReportedError = 250;

std::string refText(const std::optional<int64_t>& ref) { return ref ? std::to_string(*ref) : "-"; }

// "10 minutes", or seconds for a limit below a minute.
std::string durationText(std::chrono::milliseconds d) {
  // The cast truncates: 90 seconds reads "1 minute", and 59,999 ms reads "59 seconds".
  auto mins = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (mins >= 1) return std::to_string(mins) + (mins == 1 ? " minute" : " minutes");
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return std::to_string(secs) + (secs == 1 ? " second" : " seconds");
}

}  // namespace

std::string jobWhat(const Job& job) {
  return "job " + std::to_string(job.jobID) + " (" + job.source + " " + refText(job.refID) + ")";
}

// A fingerprint of what a job prints where: FNV-1a over its printer and bytes.
std::string jobFingerprint(const Job& job) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    // Ends each field, so that bytes moved between neighbours ("ab", "c" against "a", "bc") feed
    // the hash a different sequence.
    h ^= 0xff;
    h *= 1099511628211ull;
  };
  // The printer's name is not mixed in, so renaming a printer keeps the fingerprint.
  mix(job.printer.type);
  mix(job.printer.address);
  mix(job.escposBase64);
  return strprintf("%016llx", static_cast<unsigned long long>(h));
}

void logJournalError(const Error& err) {
  if (err) logLine("journal: " + errorText(err));
}

// Reports are kept short: the first 250 bytes of the error text.
std::string reportedError(const Error& err) { return errorText(err).substr(0, kMaxReportedError); }

PrinterReport reportOf(const Job& job) {
  PrinterReport report;
  report.printer = job.printer;
  report.jobID = job.jobID;
  report.source = job.source;
  report.refID = job.refID;
  report.label = receiptLabel(job.textPreview, job.source, job.refID, job.jobID);
  return report;
}

bool holdsJob(const PrintOutcome& out) {
  return out.err && (!out.sent || out.waitsInQueue) &&
         (out.state == PrinterState::PaperOut || out.state == PrinterState::CoverOpen ||
          out.state == PrinterState::Offline);
}

PrintOutcome printJob(const Job& job, PrinterMemory& memory, const AllSent& allSent, bool mayHold) {
  Result<std::string> bytes = decodeBase64(job.escposBase64);
  PrintOutcome out;
  if (bytes.err) {
    out.err = bytes.err;
  } else {
    // A CUPS job that waits for another receipt of this lane (the till printed
    // this one alone, say) leaves its queue first: it must not pass for this one.
    if (memory.heldCupsJob && memory.heldCupsFor != job.jobID) releaseHeldJob(memory);
    out = sendRaw(bytes.value, job.printer, &memory, allSent, mayHold);
    if (out.waitsInQueue) memory.heldCupsFor = job.jobID;
  }
  std::string what = jobWhat(job);
  if (out.state == PrinterState::PaperNearEnd) {
    logLine("printer " + quote(job.printer.name) + " (" + job.printer.address + "): paper near end");
  }
  if (mayHold && holdsJob(out)) return out;
  if (out.err) {
    logLine(what + " on " + quote(job.printer.name) + " FAILED: " + errorText(out.err));
    if (!out.unconfirmed.empty()) logLine(what + " on " + quote(job.printer.name) + ": " + out.unconfirmed);
    return out;
  }
  logLine(what + " printed on " + quote(job.printer.name) + " (" + std::to_string(bytes.value.size()) + " bytes)");
  if (!out.confirmed && !out.unconfirmed.empty() && out.state != PrinterState::NoStatusChannel) {
    logLine(what + " on " + quote(job.printer.name) + " was not confirmed by the printer: " + out.unconfirmed);
  }
  return out;
}

// Whether `job`'s start went to disk ahead, in the sync of the job before
// it (its fingerprint too: another job under the number must record its own).
bool takeStartedAhead(JobRecords& st, const Job& job) {
  std::lock_guard<std::mutex> lock(st.aheadMu);
  auto it = st.startedAhead.find(job.jobID);
  if (it == st.startedAhead.end()) return false;
  std::string what = it->second;
  st.startedAhead.erase(it);
  // Still on the journal as started (a compaction may have dropped it since).
  std::optional<JournalEntry> e = journalEntry(st.journal, job.jobID);
  return what == jobFingerprint(job) && e && e->state == JobStep::Started && e->what == what;
}

LaneStep printAndRecord(JobRecords& st, const Job& job, PrinterMemory& memory, const Job* next,
                        std::chrono::steady_clock::duration heldFor) {
  const bool firstTry = heldFor == std::chrono::steady_clock::duration::zero();
  PrintOutcome out;
  Error started;
  bool sentRecorded = false;
  if (firstTry && !takeStartedAhead(st, job)) {
    started = recordStep(st.journal, job.jobID, JobStep::Started, "", true, jobFingerprint(job));
    st.outcomeReady();  // the previous job's outcome, if it waited for this sync
  }
  if (started) {
    out.err = started;
    logLine(jobWhat(job) + " on " + quote(job.printer.name) + " FAILED: " + errorText(started));
  } else {
    // A test page is not held: the window that asked for it waits for its
    // outcome. A hold limit of zero holds nothing: the fault fails the job.
    const bool mayHold = job.source != "test" && st.holdLimit.count() > 0;
    // A restart decides on "sent" (not printed again): it is on disk before
    // the agent waits for the printer, whatever waits behind it. The same
    // sync takes the previous job's outcome and the start of the job behind
    // this one (a start only ever means "print it again"), so a backlog
    // costs one sync per job.
    out = printJob(
        job, memory,
        [&] {
          Error ahead = next ? recordStep(st.journal, next->jobID, JobStep::Started, "", false, jobFingerprint(*next))
                             : nullptr;
          Error err = recordStep(st.journal, job.jobID, JobStep::Sent);
          sentRecorded = !err;
          logJournalError(err);
          if (next && !ahead && !err) {
            std::lock_guard<std::mutex> lock(st.aheadMu);
            st.startedAhead[next->jobID] = jobFingerprint(*next);
          }
          st.outcomeReady();
        },
        mayHold);
    if (mayHold && holdsJob(out)) {
      if (heldFor < st.holdLimit) {
        {
          std::lock_guard<std::mutex> lock(st.holdMu);
          st.holdCause[printerKey(job.printer)] = printerStateName(out.state);
        }
        if (firstTry) {
          logLine(jobWhat(job) + " on " + quote(job.printer.name) + " held: " + errorText(out.err) +
                  "; it prints once the printer is ready");
        }
        // The previous job's outcome must not wait for this one's paper.
        logJournalError(syncJournal(st.journal));
        st.outcomeReady();
        return LaneStep::Hold;
      }
      releaseHeldJob(memory);  // a CUPS job that waited for the printer must not print after this report
      out.err = makeError(printerFaultText(out.state) + " for more than " + durationText(st.holdLimit));
      logLine(jobWhat(job) + " on " + quote(job.printer.name) + " FAILED: " + errorText(out.err));
    }
  }
  std::string text = out.err ? reportedError(out.err) : "";
  // With jobs waiting, an outcome may reach the disk in the next job's sync
  // only where losing it leaves a restart's decision as it is: printed after
  // "sent" (not printed again either way). A failure, or a print without
  // "sent", is synced at once (with it any outcome still waiting).
  bool grouped = next && sentRecorded && !out.err;
  logJournalError(recordStep(st.journal, job.jobID, out.err ? JobStep::Failed : JobStep::Printed, text, !grouped));
  PrinterReport report = reportOf(job);
  report.printed = !out.err;
  report.error = text;
  report.state = out.state;
  report.confirmed = out.confirmed;
  report.unconfirmed = out.err ? "" : out.unconfirmed;
  if (Error err = reportStatus(st.board, report)) logLine("status file: " + errorText(err));
  st.outcomeReady();
  return LaneStep::Done;
}
