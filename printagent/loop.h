#pragma once
// The poll-and-print loop: ask the server for the station's next job, hand
// it to its printer's lane (print_lanes.h), send a heartbeat about every 30
// seconds, and pace itself after each poll. Outcomes are reported on a thread
// of their own until the server accepts them, so a slow server delays no
// receipt. The journal (journal.h) makes each job print once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "api.h"
#include "config.h"

using LoopClock = std::chrono::steady_clock;

/// A one-shot stop event, safe to give from another thread.
struct StopSignal {
  /// Gives the signal; waiters wake at once.
  void give();
  bool given();
  /// Wakes a waiter without giving the signal (a job has finished).
  void nudge();
  /// Waits `d`, until the signal is given or until a nudge; true when the
  /// signal was given.
  bool waitFor(LoopClock::duration d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool given_ = false;
  bool nudged_ = false;
};

/// Time seams of the loop, so tests run it without real waits. Empty members
/// take the defaults.
struct LoopHooks {
  /// Current time; default LoopClock::now.
  std::function<LoopClock::time_point()> now;
  /// Waits `d` unless `stop` is given first; returns true when `stop` was
  /// given. Default: stop.waitFor(d). A fake can advance its clock, record
  /// `d`, and give `stop` after as many passes as it wants.
  std::function<bool(LoopClock::duration d, StopSignal& stop)> sleep;
  /// Once true, the loop takes no more jobs and ends as soon as its lanes
  /// hold no job but held ones (or after kDrainLimit): a restart between
  /// jobs. Held receipts do not keep it waiting: a restarted agent is offered
  /// them again and holds them again. Nudge the stop signal to have it looked
  /// at at once.
  std::function<bool()> drainAndStop;
};

/// The longest a restart waits for the lanes to drain (a printer slow to
/// work through a backlog); what is left is offered again by the server.
constexpr std::chrono::minutes kDrainLimit{5};

/// A complete configuration and the client built from it.
struct Station {
  Config cfg;
  API api;
  /// Where the configuration lies; the journal and the status file go beside
  /// it. Empty keeps both in memory only.
  std::string configPath;
  /// How long a printer may hold a receipt; zero takes the configuration's
  /// hold_minutes. While held, the printer is asked again every holdRecheck.
  std::chrono::milliseconds holdLimit{0};
  std::chrono::milliseconds holdRecheck{3000};
};

/// Loads `configPath` and builds the client; the error is
/// "not set up yet (ERROR): run with --setup first" when the configuration is
/// not complete (ERROR the load error's text, or "<nil>").
Result<Station> loadStation(const std::string& configPath);

/// loadStation, ending the process with its error when it fails.
Station mustConfig(const std::string& configPath);

/// Returns once the configuration is complete, checking every 10 seconds and
/// logging "not set up yet: waiting for printer setup (PATH)" the first time.
/// `stop`, when given, and hooks.drainAndStop also end the wait.
void waitForConfig(const std::string& configPath, StopSignal& stop, const LoopHooks& hooks = {});

/// mustConfig, then the loop on that station until `stop` is given.
void runLoop(const std::string& configPath, StopSignal& stop, const LoopHooks& hooks = {});

/// The loop on an already loaded station (what runLoop does after mustConfig):
/// the start line, then reports, heartbeat, poll and pause until `stop`;
/// then the printers finish the jobs they are printing.
void runStationLoop(Station station, StopSignal& stop, const LoopHooks& hooks = {});

/// The pause after a poll, given its outcome and the previous pause.
/// Taken: a job went to its printer; Passed: the offered job was not taken
/// (it waits already, its printer's queue is full, or its earlier outcome is
/// reported again) and the server is asked at once for the next; NotTaken: the
/// same job was passed over within the server's lease already.
enum class PollOutcome { Unauthorized, Failed, Empty, Taken, NotTaken, Passed };
LoopClock::duration nextDelay(PollOutcome outcome, LoopClock::duration previous,
                              LoopClock::duration pollInterval);
