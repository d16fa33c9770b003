#include "loop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "base64.h"
#include "held_requests.h"
#include "journal.h"
#include "log.h"
#include "print_lanes.h"
#include "status_file.h"
#include "version.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kHeartbeatEvery = 30s;
constexpr auto kConfigRecheck = 10s;
constexpr size_t kMaxReportedError = 250;

LoopClock::time_point nowOf(const LoopHooks& hooks) { return hooks.now ? hooks.now() : LoopClock::now(); }

bool sleepOf(const LoopHooks& hooks, LoopClock::duration d, StopSignal& stop) {
  return hooks.sleep ? hooks.sleep(d, stop) : stop.waitFor(d);
}

std::string refText(const std::optional<int64_t>& ref) { return ref ? std::to_string(*ref) : "-"; }

}  // namespace

void StopSignal::give() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    given_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::given() {
  std::lock_guard<std::mutex> lock(mu_);
  return given_;
}

void StopSignal::nudge() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    nudged_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::waitFor(LoopClock::duration d) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, d, [this] { return given_ || nudged_; });
  nudged_ = false;
  return given_;
}

Result<Station> loadStation(const std::string& configPath) {
  Result<Config> loaded = loadConfig(configPath);
  if (!configComplete(loaded.value, loaded.err)) {
    return {Station{}, makeError("not set up yet (" + errorText(loaded.err) + "): run with --setup first")};
  }
  Station st;
  st.cfg = loaded.value;
  st.api = newAPI(st.cfg.Server, st.cfg.Token);
  st.configPath = configPath;
  return {st, nullptr};
}

Station mustConfig(const std::string& configPath) {
  Result<Station> st = loadStation(configPath);
  if (!st.ok()) fatal(st.err);
  return st.value;
}

void waitForConfig(const std::string& configPath, StopSignal& stop, const LoopHooks& hooks) {
  bool told = false;
  for (;;) {
    Result<Config> loaded = loadConfig(configPath);
    if (configComplete(loaded.value, loaded.err)) return;
    if (!told) {
      logf("not set up yet: waiting for printer setup (%s)", configPath.c_str());
      told = true;
    }
    if (sleepOf(hooks, kConfigRecheck, stop)) return;
  }
}

LoopClock::duration nextDelay(PollOutcome outcome, LoopClock::duration previous, LoopClock::duration pollInterval) {
  switch (outcome) {
    case PollOutcome::Unauthorized:
      return 60s;
    case PollOutcome::Failed: {
      // After a printed job the previous pause is 0, and doubling 0 would
      // hammer a failing server without any pause: the back-off then starts
      // from the poll interval, as it does after an empty poll.
      LoopClock::duration base = previous > LoopClock::duration::zero() ? previous : pollInterval;
      return base < 30s ? base * 2 : base;
    }
    case PollOutcome::Empty:
      return pollInterval;
    case PollOutcome::Taken:
      return LoopClock::duration::zero();
    case PollOutcome::NotTaken:
      return pollInterval;
  }
  return pollInterval;
}

bool holdsJob(const PrintOutcome& out) {
  return out.err && !out.sent &&
         (out.state == PrinterState::PaperOut || out.state == PrinterState::CoverOpen ||
          out.state == PrinterState::Offline);
}

PrintOutcome printJob(const Job& job, PrinterMemory& memory, const AllSent& allSent, bool mayHold) {
  Result<std::string> bytes = decodeBase64(job.EscposBase64);
  PrintOutcome out;
  if (bytes.err) out.err = bytes.err;
  else out = sendRaw(bytes.value, job.printer, &memory, allSent);
  std::string id = std::to_string(job.JobID);
  std::string what = "job " + id + " (" + job.Source + " " + refText(job.RefID) + ")";
  if (out.state == PrinterState::PaperNearEnd) {
    logLine("printer " + quote(job.printer.Name) + " (" + job.printer.Address + "): paper near end");
  }
  if (mayHold && holdsJob(out)) return out;
  if (out.err) {
    logLine(what + " on " + quote(job.printer.Name) + " FAILED: " + errorText(out.err));
    if (!out.unconfirmed.empty()) logLine(what + " on " + quote(job.printer.Name) + ": " + out.unconfirmed);
    return out;
  }
  logLine(what + " printed on " + quote(job.printer.Name) + " (" + std::to_string(bytes.value.size()) + " bytes)");
  if (!out.confirmed && !out.unconfirmed.empty() && out.state != PrinterState::NoStatusChannel) {
    logLine(what + " on " + quote(job.printer.Name) + " was not confirmed by the printer: " + out.unconfirmed);
  }
  return out;
}

namespace {

constexpr auto kFirstReportRetry = 1s;
constexpr auto kLastReportRetry = 60s;

// What the loop keeps between passes.
struct LoopState {
  Journal journal;
  StatusBoard board;
  PrintLanes lanes;
  // Outcomes whose report failed for the moment: when to try again and the
  // pause after that.
  struct Retry {
    LoopClock::time_point due;
    LoopClock::duration pause;
  };
  std::map<int64_t, Retry> retries;
  std::chrono::milliseconds holdLimit{0};
  // Why each printer holds its jobs, by printerKey (lanes' threads).
  std::mutex holdMu;
  std::map<std::string, std::string> holdCause;
};

std::string jobWhat(const Job& job) {
  return "job " + std::to_string(job.JobID) + " (" + job.Source + " " + refText(job.RefID) + ")";
}

// "10 minutes", or seconds for a limit below a minute.
std::string durationText(std::chrono::milliseconds d) {
  auto mins = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (mins >= 1) return std::to_string(mins) + (mins == 1 ? " minute" : " minutes");
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return std::to_string(secs) + (secs == 1 ? " second" : " seconds");
}

PrinterReport reportOf(const Job& job) {
  PrinterReport report;
  report.printer = job.printer;
  report.jobID = job.JobID;
  report.source = job.Source;
  report.refID = job.RefID;
  report.label = receiptLabel(job.TextPreview, job.Source, job.RefID, job.JobID);
  return report;
}

void recordFailure(LoopState& st, StopSignal& stop, const Job& job, const std::string& text, PrinterState state) {
  if (Error err = recordStep(st.journal, job.JobID, JobStep::Failed, text)) logLine("journal: " + errorText(err));
  PrinterReport report = reportOf(job);
  report.error = text;
  report.state = state;
  if (Error err = reportStatus(st.board, report)) logLine("status file: " + errorText(err));
  stop.nudge();
}

// The lanes list a printer's held jobs with the cause its work found.
void listHeld(LoopState& st, const Printer& printer, const std::vector<Job>& jobs) {
  std::string cause;
  {
    std::lock_guard<std::mutex> lock(st.holdMu);
    cause = st.holdCause[printerKey(printer)];
  }
  std::vector<HeldJob> held;
  for (const Job& j : jobs) {
    HeldJob h;
    h.jobID = j.JobID;
    h.source = j.Source;
    h.refID = j.RefID;
    h.label = receiptLabel(j.TextPreview, j.Source, j.RefID, j.JobID);
    h.cause = cause;
    held.push_back(h);
  }
  if (Error err = reportHeld(st.board, printer, held)) logLine("status file: " + errorText(err));
}

void discardJob(LoopState& st, StopSignal& stop, const Job& job) {
  logLine(jobWhat(job) + " on " + quote(job.printer.Name) + " discarded at the till");
  recordFailure(st, stop, job, "discarded at the till", PrinterState::Unknown);
}

// A lane's work: journal the start, print, journal the outcome, update the
// status file, and wake the loop to report it. With `more` jobs waiting the
// outcome goes to disk with the next job's start, in one sync. A printer that
// needs a person holds the job (nothing of it went out) until the hold limit.
LaneStep printAndRecord(LoopState& st, StopSignal& stop, const Job& job, PrinterMemory& memory, bool more,
                        std::chrono::steady_clock::duration heldFor) {
  const bool firstTry = heldFor == std::chrono::steady_clock::duration::zero();
  if (firstTry) {
    if (Error err = recordStep(st.journal, job.JobID, JobStep::Started)) logLine("journal: " + errorText(err));
    stop.nudge();  // the previous job's outcome, if it waited for this sync
  }
  // A test page is not held: the window that asked for it waits for its outcome.
  const bool mayHold = job.Source != "test";
  PrintOutcome out = printJob(job, memory, {}, mayHold);
  if (mayHold && holdsJob(out)) {
    if (heldFor < st.holdLimit) {
      {
        std::lock_guard<std::mutex> lock(st.holdMu);
        st.holdCause[printerKey(job.printer)] = printerStateName(out.state);
      }
      if (firstTry) {
        logLine(jobWhat(job) + " on " + quote(job.printer.Name) + " held: " + errorText(out.err) +
                "; it prints once the printer is ready");
      }
      return LaneStep::Hold;
    }
    out.err = makeError(printerFaultText(out.state) + " for more than " + durationText(st.holdLimit));
    logLine(jobWhat(job) + " on " + quote(job.printer.Name) + " FAILED: " + errorText(out.err));
  }
  // Reports are kept short: the first 250 bytes of the error text.
  std::string text = out.err ? errorText(out.err).substr(0, kMaxReportedError) : "";
  if (Error err = recordStep(st.journal, job.JobID, out.err ? JobStep::Failed : JobStep::Printed, text, !more)) {
    logLine("journal: " + errorText(err));
  }
  PrinterReport report = reportOf(job);
  report.printed = !out.err;
  report.error = text;
  report.state = out.state;
  report.confirmed = out.confirmed;
  report.unconfirmed = out.err ? "" : out.unconfirmed;
  if (Error err = reportStatus(st.board, report)) logLine("status file: " + errorText(err));
  stop.nudge();
  return LaneStep::Done;
}

// Reports every outcome the server has not accepted yet whose time has come.
// A report the server did not take (not reached, HTTP 5xx, token refused) is
// tried again with a growing pause; one it refused outright is not.
// `all` tries each one now, due or not.
void sendReports(LoopState& st, API& api, LoopClock::time_point now, bool all = false) {
  for (const JournalEntry& e : unreportedOutcomes(st.journal)) {
    auto retry = st.retries.find(e.JobID);
    if (!all && retry != st.retries.end() && retry->second.due > now) continue;
    bool printed = e.state == JobStep::Printed;
    Error err = api.Done(e.JobID, printed, printed ? "" : e.error);
    if (err) {
      logLine((printed ? "report printed for job " : "report failure for job ") + std::to_string(e.JobID) + ": " +
              errorText(err));
    }
    if (err && (errorIs(err, errTemporary) || errorIs(err, errUnauthorized))) {
      LoopClock::duration pause = retry == st.retries.end() ? kFirstReportRetry : retry->second.pause;
      st.retries[e.JobID] = {now + pause, std::min<LoopClock::duration>(pause * 2, kLastReportRetry)};
      continue;
    }
    st.retries.erase(e.JobID);
    if (Error jerr = recordStep(st.journal, e.JobID, JobStep::Reported)) logLine("journal: " + errorText(jerr));
  }
}

// Applies what the till asked of the held receipts (--print-held,
// --discard-held), if anything.
void takeHeldRequests(LoopState& st, const std::string& path) {
  std::optional<HeldRequest> req = takeHeldRequest(path);
  if (!req) return;
  if (req->action == HeldAction::Print) {
    logLine("asked to print the held receipts now");
    printHeldNow(st.lanes);
  } else {
    size_t n = discardHeld(st.lanes, req->jobID);
    logLine("asked to discard " + (req->jobID ? "held job " + std::to_string(req->jobID) : "the held receipts") +
            ": " + std::to_string(n) + " held");
  }
}

// The earliest time a failed report is due again, if any.
std::optional<LoopClock::time_point> nextRetry(const LoopState& st) {
  std::optional<LoopClock::time_point> first;
  for (const auto& [id, r] : st.retries) {
    if (!first || r.due < *first) first = r.due;
  }
  return first;
}

// A job whose number reads but whose members do not decode is failed with
// the reason, through the journal, so its report is retried like any other
// and the server's queue moves on past it.
void failUndecodedJob(LoopState& st, const Job& job, const Error& err) {
  logLine("job " + std::to_string(job.JobID) + " (" + job.Source + " " + refText(job.RefID) + ") on " +
          quote(job.printer.Name) + " FAILED: " + errorText(err));
  std::string text = errorText(err).substr(0, kMaxReportedError);
  if (Error jerr = recordStep(st.journal, job.JobID, JobStep::Failed, text)) logLine("journal: " + errorText(jerr));
}

// Decides what to do with a job the server offers.
PollOutcome takeJob(LoopState& st, const Job& job, LoopClock::duration pollInterval) {
  std::string id = std::to_string(job.JobID);
  std::optional<JournalEntry> seen = journalEntry(st.journal, job.JobID);
  if (seen && seen->state == JobStep::Printed) {
    // Printed before and the server has not heard it: report it again, never
    // print twice. An outcome already waiting for its report keeps its turn.
    logLine("job " + id + " was printed before: reporting it again");
    if (seen->reported) {
      st.retries.erase(job.JobID);
      if (Error err = recordStep(st.journal, job.JobID, JobStep::Printed)) logLine("journal: " + errorText(err));
    }
    return PollOutcome::NotTaken;
  }
  Offer offer = offerJob(st.lanes, job, std::chrono::duration_cast<std::chrono::milliseconds>(pollInterval));
  if (offer != Offer::Taken) return PollOutcome::NotTaken;
  if (seen && seen->state == JobStep::Started) {
    logLine("job " + id + " was cut off while printing: printing it again");
  }
  return PollOutcome::Taken;
}

}  // namespace

void runStationLoop(Station station, StopSignal& stop, const LoopHooks& hooks) {
  const Config& cfg = station.cfg;
  API& api = station.api;
  logLine(std::string("Kassora Print Agent ") + kAgentVersion + ": store " + quote(cfg.Store) + ", station #" +
          std::to_string(cfg.StationID) + " (" + cfg.StationName + "), server " + cfg.Server);

  LoopState st;
  if (!station.configPath.empty()) {
    if (Error err = openJournal(st.journal, journalPath(station.configPath))) logLine("journal: " + errorText(err));
    if (Error err = openStatusBoard(st.board, statusPath(station.configPath))) logLine("status file: " + errorText(err));
  }
  st.holdLimit = station.holdLimit.count() > 0 ? station.holdLimit
                                               : std::chrono::milliseconds(std::chrono::minutes(cfg.HoldMinutes));
  st.lanes.holdRecheck = station.holdRecheck;
  st.lanes.work = [&st, &stop](const Job& job, PrinterMemory& memory, bool more,
                               std::chrono::steady_clock::duration heldFor) {
    return printAndRecord(st, stop, job, memory, more, heldFor);
  };
  st.lanes.held = [&st](const Printer& printer, const std::vector<Job>& jobs) { listHeld(st, printer, jobs); };
  st.lanes.discarded = [&st, &stop](const Job& job) { discardJob(st, stop, job); };
  const std::string requestPath = station.configPath.empty() ? "" : heldRequestPath(station.configPath);

  const LoopClock::duration pollInterval = std::chrono::seconds(cfg.PollSeconds);
  LoopClock::duration delay = pollInterval;
  std::optional<LoopClock::time_point> lastBeat;  // none: the first pass sends one

  for (;;) {
    if (stop.given()) {
      logLine("stopping");
      break;
    }
    sendReports(st, api, nowOf(hooks));
    if (!requestPath.empty()) takeHeldRequests(st, requestPath);
    if (!lastBeat || nowOf(hooks) - *lastBeat > kHeartbeatEvery) {
      if (Error err = api.Ping(cfg.StationID)) logLine("heartbeat: " + errorText(err));
      lastBeat = nowOf(hooks);
    }

    Result<std::optional<Job>> next = api.NextJob(cfg.StationID);
    PollOutcome outcome;
    if (errorIs(next.err, errUnauthorized)) {
      logLine("token rejected: run --setup again. Retrying in 60s");
      outcome = PollOutcome::Unauthorized;
    } else if (next.err && next.value) {
      failUndecodedJob(st, *next.value, next.err);
      outcome = PollOutcome::NotTaken;
    } else if (next.err) {
      logLine("poll: " + errorText(next.err));
      outcome = PollOutcome::Failed;
    } else if (!next.value) {
      outcome = PollOutcome::Empty;
    } else {
      outcome = takeJob(st, *next.value, pollInterval);
    }
    delay = nextDelay(outcome, delay, pollInterval);

    // A failed report that falls due during the pause cuts it short.
    LoopClock::duration wait = delay;
    if (std::optional<LoopClock::time_point> due = nextRetry(st)) {
      wait = std::max(LoopClock::duration::zero(), std::min(wait, *due - nowOf(hooks)));
    }
    if (wait > LoopClock::duration::zero() && sleepOf(hooks, wait, stop)) break;
  }
  // The printers finish what they print; its outcomes are reported once more
  // now, and otherwise from the journal on the next start.
  stopLanes(st.lanes);
  if (Error err = syncJournal(st.journal)) logLine("journal: " + errorText(err));
  sendReports(st, api, nowOf(hooks), /*all=*/true);
}

void runLoop(const std::string& configPath, StopSignal& stop, const LoopHooks& hooks) {
  runStationLoop(mustConfig(configPath), stop, hooks);
}
