#include "loop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "held_requests.h"
#include "log.h"
#include "print_job.h"
#include "printer_key.h"
#include "server_standing.h"
#include "version.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kHeartbeatEvery = 30s;
constexpr auto kConfigRecheck = 10s;

LoopClock::time_point nowOf(const LoopHooks& hooks) { return hooks.now ? hooks.now() : LoopClock::now(); }

bool sleepOf(const LoopHooks& hooks, LoopClock::duration d, StopSignal& stop) {
  return hooks.sleep ? hooks.sleep(d, stop) : stop.waitFor(d);
}

}  // namespace

// Both notify under the lock: a waiter that sees the signal may return and
// destroy it (main's stop), which must not happen while notify_all runs.
void StopSignal::give() {
  std::lock_guard<std::mutex> lock(mu_);
  given_ = true;
  cv_.notify_all();
}

bool StopSignal::given() {
  std::lock_guard<std::mutex> lock(mu_);
  return given_;
}

void StopSignal::nudge() {
  std::lock_guard<std::mutex> lock(mu_);
  nudged_ = true;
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
  st.api = newAPI(st.cfg.server, st.cfg.token);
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
    if (hooks.drainAndStop && hooks.drainAndStop()) return;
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
    case PollOutcome::Passed:
      return LoopClock::duration::zero();
  }
  return pollInterval;
}

namespace {

constexpr auto kFirstReportRetry = 1s;
constexpr auto kLastReportRetry = 60s;
// A job the loop passed over is asked for again at once only after this (the
// server's lease), so a server that offers it again at once cannot make the
// loop spin.
constexpr auto kPassedHold = 60s;
// At a stop, what is left to report gets this long (each request too);
// the rest is reported from the journal by the next run.
constexpr auto kFinalReports = 5s;

// Outcomes whose report failed for the moment: when to try again and the
// pause after that.
struct Retry {
  LoopClock::time_point due;
  LoopClock::duration pause;
};

// Sends outcomes on a thread of its own, with a connection of its own, so an
// unreachable or slow server delays reports, not receipts.
struct Reporter {
  API api;
  StopSignal wake;  // nudged for each new outcome; given at the stop
  // Held while a report goes out: the loop reports a job the server offers
  // again at once (a server without leases), never twice at the same time.
  std::mutex sendMu;
  std::map<int64_t, Retry> retries;  // under sendMu, as api.token
  std::thread thread;
};

// What the loop keeps between passes.
struct LoopState {
  JobRecords records;
  PrintLanes lanes;
  Reporter reporter;
  std::map<int64_t, LoopClock::time_point> passed;  // jobs offered and not taken, when first
  StandingTracker server;
};

void recordFailure(LoopState& st, const Job& job, const std::string& text, PrinterState state) {
  if (Error err = recordStep(st.records.journal, job.jobID, JobStep::Failed, text)) logLine("journal: " + errorText(err));
  PrinterReport report = reportOf(job);
  report.error = text;
  report.state = state;
  if (Error err = reportStatus(st.records.board, report)) logLine("status file: " + errorText(err));
  st.reporter.wake.nudge();
}

// The lanes list a printer's held jobs with the cause its work found.
void listHeld(LoopState& st, const Printer& printer, const std::vector<Job>& jobs) {
  std::string cause;
  {
    std::lock_guard<std::mutex> lock(st.records.holdMu);
    cause = st.records.holdCause[printerKey(printer)];
  }
  std::vector<HeldJob> held;
  for (const Job& j : jobs) {
    HeldJob h;
    h.jobID = j.jobID;
    h.source = j.source;
    h.refID = j.refID;
    h.label = receiptLabel(j.textPreview, j.source, j.refID, j.jobID);
    h.cause = cause;
    held.push_back(h);
  }
  if (Error err = reportHeld(st.records.board, printer, held)) logLine("status file: " + errorText(err));
}

void discardJob(LoopState& st, const Job& job) {
  logLine(jobWhat(job) + " on " + quote(job.printer.name) + " discarded at the till");
  recordFailure(st, job, "discarded at the till", PrinterState::Unknown);
}

// Reports every outcome the server has not accepted yet whose time has come.
// Only the print API's success envelope means the server took a report:
// anything else (not reached, HTTP 5xx or 429, a page of a Wi-Fi login, a
// redirect elsewhere, a refusal) keeps it, to be tried again with a growing
// pause, here and after a restart.
// `all` tries each one now, due or not, until `until`.
// Sends the outcome of `jobID` through `api` unless the server has it
// already; true when it has. Not taken: tried again after a growing pause.
bool sendReport(Journal& journal, Reporter& rep, API& api, int64_t jobID) {
  std::lock_guard<std::mutex> lock(rep.sendMu);
  std::optional<JournalEntry> e = journalEntry(journal, jobID);
  if (!e || e->reported) return true;
  bool printed = e->state == JobStep::Printed;
  Error err = api.done(jobID, printed, printed ? "" : e->error);
  if (errorIs(err, errStopped)) return false;
  if (err) {
    logLine((printed ? "report printed for job " : "report failure for job ") + std::to_string(jobID) + ": " +
            errorText(err));
    auto retry = rep.retries.find(jobID);
    LoopClock::duration pause = retry == rep.retries.end() ? kFirstReportRetry : retry->second.pause;
    rep.retries[jobID] = {LoopClock::now() + pause, std::min<LoopClock::duration>(pause * 2, kLastReportRetry)};
    return false;
  }
  rep.retries.erase(jobID);
  logJournalError(recordStep(journal, jobID, JobStep::Reported));
  return true;
}

bool reportDue(Reporter& rep, int64_t jobID, LoopClock::time_point now) {
  std::lock_guard<std::mutex> lock(rep.sendMu);
  auto retry = rep.retries.find(jobID);
  return retry == rep.retries.end() || retry->second.due <= now;
}

void sendReports(Journal& journal, Reporter& rep, bool all = false,
                 std::optional<LoopClock::time_point> until = std::nullopt) {
  for (const JournalEntry& e : unreportedOutcomes(journal)) {
    LoopClock::time_point now = LoopClock::now();
    if (until && now >= *until) return;
    if (!all && rep.wake.given()) return;
    if (!all && !reportDue(rep, e.jobID, now)) continue;
    (void)sendReport(journal, rep, rep.api, e.jobID);
  }
}

// The reporter's wait: until the first retry is due (an hour at most).
LoopClock::duration untilNextRetry(Reporter& rep) {
  std::lock_guard<std::mutex> lock(rep.sendMu);
  LoopClock::duration wait = 1h;
  for (const auto& [id, r] : rep.retries) wait = std::min(wait, r.due - LoopClock::now());
  return wait;
}

// Applies what the till asked of the held receipts (--print-held,
// --discard-held), if anything.
void takeHeldRequests(LoopState& st, const std::string& path) {
  std::optional<HeldRequest> req = takeHeldRequest(path);
  if (!req) return;
  if (req->action == HeldAction::Print) {
    size_t n = printHeldNow(st.lanes, req->jobID);
    logLine("asked to print " + (req->jobID ? "held job " + std::to_string(req->jobID) : "the held receipts") +
            " now: " + std::to_string(n) + " held");
  } else {
    size_t n = discardHeld(st.lanes, req->jobID);
    logLine("asked to discard " + (req->jobID ? "held job " + std::to_string(req->jobID) : "the held receipts") +
            ": " + std::to_string(n) + " held");
  }
}

// The reporter's thread: reports what is due, then waits for a new outcome or
// the next retry.
void runReporter(Journal& journal, Reporter& rep) {
  for (;;) {
    sendReports(journal, rep);
    if (rep.wake.given()) return;
    LoopClock::duration wait = untilNextRetry(rep);
    if (wait > LoopClock::duration::zero() && rep.wake.waitFor(wait)) return;
  }
}

// A job whose number reads but whose members do not decode is failed with
// the reason, through the journal, so its report is retried like any other
// and the server's queue moves on past it.
void failUndecodedJob(LoopState& st, const Job& job, const Error& err) {
  logLine(jobWhat(job) + " on " + quote(job.printer.name) + " FAILED: " + errorText(err));
  std::string text = reportedError(err);
  logJournalError(recordStep(st.records.journal, job.jobID, JobStep::Failed, text));
  st.reporter.wake.nudge();
}

// A job offered and not taken: the server is asked again at once, for the
// jobs behind it (a dead printer's backlog must not hold up the others),
// unless this job was passed over already within the server's lease.
PollOutcome passOver(LoopState& st, int64_t jobID, LoopClock::time_point now) {
  for (auto it = st.passed.begin(); it != st.passed.end();) {
    it = now - it->second > kPassedHold ? st.passed.erase(it) : std::next(it);
  }
  if (st.passed.count(jobID)) return PollOutcome::NotTaken;
  st.passed[jobID] = now;
  return PollOutcome::Passed;
}

// How many steps the journal has recorded: a step recorded after a poll went
// out has a greater order.
uint64_t journalOrder(Journal& journal) {
  std::lock_guard<std::mutex> lock(journal.mu);
  return journal.written;
}

bool outcomeOnDisk(Journal& journal, int64_t jobID) {
  for (const JournalEntry& e : unreportedOutcomes(journal)) {
    if (e.jobID == jobID) return true;
  }
  return false;
}

// Decides what to do with a job the server offers.
// `polledAt` is the journal's order when the poll went out.
PollOutcome takeJob(LoopState& st, API& api, const Job& job, LoopClock::duration pollInterval,
                    LoopClock::time_point now, uint64_t polledAt) {
  std::string id = std::to_string(job.jobID);
  std::optional<JournalEntry> seen = journalEntry(st.records.journal, job.jobID);
  if (seen && !seen->what.empty() && seen->what != jobFingerprint(job)) {
    // The number is the same, the job is not: the server's numbers started
    // again, or it moved the job to another printer.
    logLine("job " + id + " was recorded for another printer or with other bytes: printing it as a new job");
    seen.reset();
  }
  bool outcome = seen && (seen->state == JobStep::Printed || seen->state == JobStep::Failed);
  if (outcome && !seen->reported) {
    if (seen->state == JobStep::Printed) logLine("job " + id + " was printed before: reporting it again");
    // Its outcome only waits for its report, and a server without leases
    // offers it until the report arrives: report it now, then ask for the
    // next at once, instead of a poll interval per job of a backlog.
    if (outcomeOnDisk(st.records.journal, job.jobID) && sendReport(st.records.journal, st.reporter, api, job.jobID)) {
      return PollOutcome::Taken;
    }
    return passOver(st, job.jobID, now);
  }
  if (outcome && seen->order > polledAt) {
    // Reported while the poll was under way: the server offered it before
    // the report reached it. Asked again at once, not after a poll interval
    // (the job may have been passed over already while it printed): this
    // cannot spin, as the next poll goes out after the report.
    return PollOutcome::Taken;
  }
  if (seen && seen->state == JobStep::Printed) {
    // Printed, reported, and the server has not heard it: report it again,
    // never print twice.
    logLine("job " + id + " was printed before: reporting it again");
    logJournalError(recordStep(st.records.journal, job.jobID, JobStep::Printed));
    st.reporter.wake.nudge();
    return passOver(st, job.jobID, now);
  }
  OfferResult offer = offerJob(st.lanes, job, std::chrono::duration_cast<std::chrono::milliseconds>(pollInterval));
  if (offer.offer == Offer::Failed) {
    failUndecodedJob(st, job, offer.err);
    return passOver(st, job.jobID, now);
  }
  if (offer.offer != Offer::Taken) return passOver(st, job.jobID, now);
  if (seen && seen->state == JobStep::Started) {
    logLine("job " + id + " was cut off while printing: printing it again");
  }
  return PollOutcome::Taken;
}

// A job whose bytes all went out before the agent stopped is not printed
// again: it is taken as printed, unconfirmed.
void settleSentJobs(LoopState& st) {
  for (const JournalEntry& e : sentWithoutOutcome(st.records.journal)) {
    logLine("job " + std::to_string(e.jobID) +
            " was printed, not confirmed (the agent stopped before the printer confirmed): reporting it printed");
    logJournalError(recordStep(st.records.journal, e.jobID, JobStep::Printed));
  }
}

}  // namespace

namespace {

// What tells a rewritten configuration file from the one loaded (setup
// writes a new file and renames it into place).
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

enum class ConfigChange { None, Token, Pairing };

// Reads the configuration again when its file changed, or when `force` (the
// token was just rejected: setup may have written a new one). A new token
// is taken at once, for polls and reports; a new server or station ends this
// run of the loop (its journal belongs to the old pairing).
ConfigChange rereadConfig(LoopState& st, Station& station, FileStamp& stamp, bool force) {
  if (station.configPath.empty()) return ConfigChange::None;
  FileStamp now = stampOf(station.configPath);
  if (now == stamp && !force) return ConfigChange::None;
  stamp = now;
  Result<Config> loaded = loadConfig(station.configPath);
  if (!configComplete(loaded.value, loaded.err)) return ConfigChange::None;
  const Config& cfg = loaded.value;
  if (withoutTrailingSlashes(cfg.server) != withoutTrailingSlashes(station.cfg.server) ||
      cfg.stationID != station.cfg.stationID) {
    logLine("the PC was paired again (station #" + std::to_string(cfg.stationID) + ", server " + cfg.server +
            "): starting again with the new pairing");
    return ConfigChange::Pairing;
  }
  if (cfg.token == station.cfg.token) return ConfigChange::None;
  logLine("the configuration holds a new token: using it");
  station.cfg.token = cfg.token;
  station.api.token = cfg.token;
  std::lock_guard<std::mutex> lock(st.reporter.sendMu);
  st.reporter.api.token = cfg.token;
  return ConfigChange::Token;
}

// Takes in a poll's or heartbeat's result; the status file says at once when
// the agent's standing with its server changes.
void noteServer(LoopState& st, const Error& err, LoopClock::time_point now) {
  if (errorIs(err, errStopped)) return;
  Standing before = st.server.standing.state;
  if (!noteServerResult(st.server, err, now, utcNow())) return;
  if (st.server.standing.state != before) logLine("server: " + standingWords(st.server.standing.state));
  if (Error e = reportServerStanding(st.records.board, st.server.standing)) logLine("status file: " + errorText(e));
}

enum class LoopEnd { Stopped, PairedAgain };

// One pairing's loop; see runStationLoop.
LoopEnd runPairing(Station& station, StopSignal& stop, const LoopHooks& hooks) {
  const Config& cfg = station.cfg;
  API& api = station.api;
  logLine(std::string("Kassora Print Agent ") + kAgentVersion + ": store " + quote(cfg.store) + ", station #" +
          std::to_string(cfg.stationID) + " (" + cfg.stationName + "), server " + cfg.server);

  LoopState st;
  if (!station.configPath.empty()) {
    if (Error err = openJournal(st.records.journal, journalPath(station.configPath), cfg.server, cfg.stationID)) fatal(err);
    if (Error err = openStatusBoard(st.records.board, statusPath(station.configPath))) logLine("status file: " + errorText(err));
  } else {
    st.records.journal.server = cfg.server;
    st.records.journal.station = cfg.stationID;
  }
  // A restarted agent carries on from what the file said, and says it anew
  // once its first request is answered or fails.
  st.server.standing = st.records.board.server;
  settleSentJobs(st);
  // A finished job also wakes the loop: a server without leases offers that
  // job again until its outcome is reported, and the loop reports it then.
  st.records.outcomeReady = [&st, &stop] {
    st.reporter.wake.nudge();
    stop.nudge();
  };
  st.reporter.api = newAPI(api.base, api.token);
  // Bounds how long a stop waits for a report under way.
  st.reporter.api.timeout = std::min<std::chrono::milliseconds>(api.timeout, std::chrono::seconds(10));
  // A stop ends a request that waits on the server at once.
  api.stopped = [&stop] { return stop.given(); };
  st.reporter.thread = std::thread([&st] { runReporter(st.records.journal, st.reporter); });
  st.records.holdLimit = station.holdLimit.count() > 0 ? station.holdLimit
                                               : std::chrono::milliseconds(std::chrono::minutes(cfg.holdMinutes));
  st.lanes.holdRecheck = station.holdRecheck;
  st.lanes.work = [&st](const Job& job, PrinterMemory& memory, const Job* next,
                        std::chrono::steady_clock::duration heldFor) {
    return printAndRecord(st.records, job, memory, next, heldFor);
  };
  st.lanes.held = [&st](const Printer& printer, const std::vector<Job>& jobs) { listHeld(st, printer, jobs); };
  st.lanes.discarded = [&st](const Job& job) { discardJob(st, job); };
  const std::string requestPath = station.configPath.empty() ? "" : heldRequestPath(station.configPath);
  FileStamp configStamp = stampOf(station.configPath);

  const LoopClock::duration pollInterval = std::chrono::seconds(cfg.pollSeconds);
  LoopClock::duration delay = pollInterval;
  std::optional<LoopClock::time_point> lastBeat;  // none: the first pass sends one
  LoopEnd end = LoopEnd::Stopped;

  std::optional<LoopClock::time_point> drainSince;
  for (;;) {
    if (stop.given()) {
      logLine("stopping");
      break;
    }
    if (hooks.drainAndStop && hooks.drainAndStop()) {
      // Between jobs: nothing more is taken, the lanes finish theirs.
      if (!drainSince) drainSince = nowOf(hooks);
      if (jobsNotHeld(st.lanes) == 0 || nowOf(hooks) - *drainSince >= kDrainLimit) {
        logLine("stopping between jobs");
        break;
      }
      if (sleepOf(hooks, std::chrono::milliseconds(200), stop)) break;
      continue;
    }
    if (rereadConfig(st, station, configStamp, false) == ConfigChange::Pairing) {
      end = LoopEnd::PairedAgain;
      break;
    }
    if (!requestPath.empty()) takeHeldRequests(st, requestPath);
    if (!lastBeat || nowOf(hooks) - *lastBeat > kHeartbeatEvery) {
      Error err = api.ping(cfg.stationID);
      if (err && !errorIs(err, errStopped)) logLine("heartbeat: " + errorText(err));
      noteServer(st, err, nowOf(hooks));
      lastBeat = nowOf(hooks);
      if (stop.given()) continue;
    }

    uint64_t polledAt = journalOrder(st.records.journal);
    Result<std::optional<Job>> next = api.nextJob(cfg.stationID);
    if (errorIs(next.err, errStopped)) continue;
    // A job that does not decode came from the print service all the same.
    noteServer(st, next.value ? nullptr : next.err, nowOf(hooks));
    PollOutcome outcome;
    if (errorIs(next.err, errUnauthorized)) {
      // Setup may have paired the PC again meanwhile, with a new token.
      ConfigChange change = rereadConfig(st, station, configStamp, true);
      if (change == ConfigChange::Pairing) {
        end = LoopEnd::PairedAgain;
        break;
      }
      if (change == ConfigChange::Token) continue;
      logLine("token rejected: run --setup again. Retrying in 60s");
      outcome = PollOutcome::Unauthorized;
    } else if (next.err && next.value) {
      failUndecodedJob(st, *next.value, next.err);
      outcome = passOver(st, next.value->jobID, nowOf(hooks));
    } else if (next.err) {
      logLine("poll: " + errorText(next.err));
      outcome = PollOutcome::Failed;
    } else if (!next.value) {
      outcome = PollOutcome::Empty;
    } else {
      outcome = takeJob(st, api, *next.value, pollInterval, nowOf(hooks), polledAt);
    }
    delay = nextDelay(outcome, delay, pollInterval);
    if (delay > LoopClock::duration::zero() && sleepOf(hooks, delay, stop)) break;
  }
  // The printers finish what they print; what is left to report is tried
  // once more now, briefly, and otherwise from the journal on the next start.
  stopLanes(st.lanes);
  logJournalError(syncJournal(st.records.journal));
  st.reporter.wake.give();
  st.reporter.thread.join();
  st.reporter.api.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kFinalReports);
  sendReports(st.records.journal, st.reporter, /*all=*/true, LoopClock::now() + kFinalReports);
  return end;
}

}  // namespace

void runStationLoop(Station station, StopSignal& stop, const LoopHooks& hooks) {
  while (runPairing(station, stop, hooks) == LoopEnd::PairedAgain) {
    Result<Station> next = loadStation(station.configPath);
    if (!next.ok()) fatal(next.err);
    next.value.holdLimit = station.holdLimit;
    next.value.holdRecheck = station.holdRecheck;
    next.value.api.timeout = station.api.timeout;
    station = next.value;
  }
}

void runLoop(const std::string& configPath, StopSignal& stop, const LoopHooks& hooks) {
  runStationLoop(mustConfig(configPath), stop, hooks);
}
