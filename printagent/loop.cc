#include "loop.h"

#include <optional>

#include "base64.h"
#include "log.h"
#include "printer.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kVersion = "1.0.0";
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

bool StopSignal::waitFor(LoopClock::duration d) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, d, [this] { return given_; });
}

Result<Station> loadStation(const std::string& configPath) {
  Result<Config> loaded = loadConfig(configPath);
  if (!configComplete(loaded.value, loaded.err)) {
    return {Station{}, makeError("not set up yet (" + errorText(loaded.err) + "): run with --setup first")};
  }
  Station st;
  st.cfg = loaded.value;
  st.api = newAPI(st.cfg.Server, st.cfg.Token);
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
    case PollOutcome::Printed:
      return LoopClock::duration::zero();
    case PollOutcome::PrintFailed:
      return 5s;
  }
  return pollInterval;
}

void failJob(API& api, const Job& job, const Error& err) {
  std::string id = std::to_string(job.JobID);
  logLine("job " + id + " (" + job.Source + " " + refText(job.RefID) + ") on " + quote(job.printer.Name) +
          " FAILED: " + errorText(err));
  // Reports are kept short: the first 250 bytes of the error text.
  std::string text = errorText(err).substr(0, kMaxReportedError);
  if (Error rep = api.Done(job.JobID, false, text)) {
    logLine("report failure for job " + id + ": " + errorText(rep));
  }
}

bool printJob(API& api, const Job& job) {
  Result<std::string> bytes = decodeBase64(job.EscposBase64);
  Error err = bytes.err;
  if (!err) err = sendRaw(bytes.value, job.printer);
  if (err) {
    failJob(api, job, err);
    return false;
  }
  std::string id = std::to_string(job.JobID);
  logLine("job " + id + " (" + job.Source + " " + refText(job.RefID) + ") printed on " + quote(job.printer.Name) +
          " (" + std::to_string(bytes.value.size()) + " bytes)");
  if (Error rep = api.Done(job.JobID, true, "")) {
    logLine("report printed for job " + id + ": " + errorText(rep));
  }
  return true;
}

void runStationLoop(Station station, StopSignal& stop, const LoopHooks& hooks) {
  const Config& cfg = station.cfg;
  API& api = station.api;
  logLine(std::string("Kassora Print Agent ") + kVersion + ": store " + quote(cfg.Store) + ", station #" +
          std::to_string(cfg.StationID) + " (" + cfg.StationName + "), server " + cfg.Server);

  const LoopClock::duration pollInterval = std::chrono::seconds(cfg.PollSeconds);
  LoopClock::duration delay = pollInterval;
  std::optional<LoopClock::time_point> lastBeat;  // none: the first pass sends one

  for (;;) {
    if (stop.given()) {
      logLine("stopping");
      return;
    }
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
      failJob(api, *next.value, next.err);  // a job that does not decode
      outcome = PollOutcome::PrintFailed;
    } else if (next.err) {
      logLine("poll: " + errorText(next.err));
      outcome = PollOutcome::Failed;
    } else if (!next.value) {
      outcome = PollOutcome::Empty;
    } else {
      outcome = printJob(api, *next.value) ? PollOutcome::Printed : PollOutcome::PrintFailed;
    }
    delay = nextDelay(outcome, delay, pollInterval);

    if (delay > LoopClock::duration::zero() && sleepOf(hooks, delay, stop)) return;
  }
}

void runLoop(const std::string& configPath, StopSignal& stop, const LoopHooks& hooks) {
  runStationLoop(mustConfig(configPath), stop, hooks);
}
