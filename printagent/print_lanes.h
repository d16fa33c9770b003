#pragma once
// One lane per printer: jobs for different printers print at the same time,
// jobs for one printer in order, one at a time, from a bounded queue. A
// stalled printer therefore holds up only its own lane.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "printer.h"

/// A job in a lane and when it got there.
struct QueuedJob {
  Job job;
  std::chrono::steady_clock::time_point queued;
  bool tried = false;  // the lane has worked on it (and its printer held it)
};

/// One printer's queue and the thread that works through it.
struct PrintLane {
  std::thread thread;
  std::deque<QueuedJob> waiting;
  bool stopping = false;
  /// Since when the printer holds its jobs (a fault a person can fix);
  /// unset while it prints.
  std::optional<std::chrono::steady_clock::time_point> holdingSince;
  std::chrono::steady_clock::time_point idleSince{};  // when its queue last ran dry
  bool working = false;  // its thread works on the job at the front
  PrinterMemory memory;  // touched by the lane's thread only
  /// It stayed full for a whole wait: later jobs are declined at once while
  /// it is full.
  bool stuck = false;
  /// A held job the till asked to print on its own: once it is out, the
  /// lane's other jobs stay held until the next recheck.
  int64_t printOnly = 0;
};

/// What the lane does with the job at its front after `work`.
enum class LaneStep { Done, Hold };

/// The lanes of one loop. Offers come from the loop's thread; `work`, `held`
/// and `discarded` run on the lanes' threads.
struct PrintLanes {
  size_t capacity = 64;  // jobs waiting per printer, besides the one printing
  /// Lanes at most: a shop has a few printers, and a server naming a new
  /// printer in every job must not make a thread for each.
  size_t maxLanes = 16;
  /// A lane idle this long is retired (its thread ends) when another lane is
  /// started.
  std::chrono::milliseconds idleRetire{std::chrono::minutes(2)};
  /// Starts a lane's thread; tests make it fail. Default: std::thread.
  std::function<std::thread(std::function<void()>)> startThread;
  /// Prints the job at the front. `next`: the job waiting behind it, if any;
  /// `heldFor`: how long it has been held so far; zero exactly on its first
  /// try, also when it waited behind held jobs.
  /// Hold keeps it at the front, to be tried again after `holdRecheck`.
  std::function<LaneStep(const Job& job, PrinterMemory& memory, const Job* next,
                         std::chrono::steady_clock::duration heldFor)>
      work;
  /// The printer's jobs while it holds them, front first (empty: none held).
  std::function<void(const Printer& printer, const std::vector<Job>& jobs)> held;
  /// A held job the till discarded.
  std::function<void(const Job& job)> discarded;
  std::chrono::milliseconds holdRecheck{3000};

  /// Asks of the held jobs, taken by the lanes as they wake.
  uint64_t requestSerial = 0;
  std::set<int64_t> discard;  // held job ids to drop

  std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, std::unique_ptr<PrintLane>> lanes;  // by printerKey
  std::map<int64_t, std::string> taken;  // jobs waiting or printing, with their lane's key
};

enum class Offer {
  Taken,         // queued behind the printer's earlier jobs
  AlreadyTaken,  // waiting or printing already (the same printer and bytes)
  Declined,      // the printer's queue is full, or every lane is busy: the server offers it again later
  Failed,        // its lane could not start: the job fails with the reason
};

struct [[nodiscard]] OfferResult {
  Offer offer = Offer::Declined;
  Error err;  // why, for Failed
};

/// Queues `job` on its printer's lane, starting the lane on its first job
/// (retiring idle lanes first; with maxLanes busy it waits up to `roomWait`
/// for one to run dry, and is declined after that). A
/// job waiting (or held) under the same number for another printer or with
/// other bytes is the server's older version of it: it is dropped from its
/// lane, which never prints it, and `job` is queued; one that is printing
/// declines `job` until it is done.
/// A full lane is given up to `roomWait` to make room (a backlog on a healthy
/// printer drains quickly; a stuck printer's job is declined after that).
OfferResult offerJob(PrintLanes& lanes, const Job& job, std::chrono::milliseconds roomWait);

/// Lanes with a thread.
size_t lanesRunning(PrintLanes& lanes);

/// Jobs waiting or printing.
size_t jobsInLanes(PrintLanes& lanes);

/// Jobs waiting or printing in lanes whose printer holds nothing: what a
/// restart between jobs waits for (held jobs are offered again after it).
size_t jobsNotHeld(PrintLanes& lanes);

/// Wakes the lanes that hold jobs: they ask their printers again at once.
/// With `jobID`, only that job's lane, which tries that job first and alone;
/// returns how many held jobs match (every held one for 0).
size_t printHeldNow(PrintLanes& lanes, int64_t jobID = 0);

/// Drops held jobs (`jobID` 0: every held job) through `discarded`; returns
/// how many are held that match.
size_t discardHeld(PrintLanes& lanes, int64_t jobID);

/// Lets every lane finish the job at its front (printing, or about to),
/// drops the ones behind it (the server offers them again) and joins the
/// threads.
void stopLanes(PrintLanes& lanes);
