#include "print_lanes.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "printer_key.h"

namespace {

std::vector<Job> jobsOf(const PrintLane& lane) {
  std::vector<Job> jobs;
  for (const QueuedJob& q : lane.waiting) jobs.push_back(q.job);
  return jobs;
}

// Takes the discarded jobs out of a holding lane; called with the lock held,
// which it drops while reporting them.
void takeDiscarded(PrintLanes& lanes, PrintLane& lane, std::unique_lock<std::mutex>& lock) {
  std::vector<Job> gone;
  for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
    if (lanes.discard.count(it->job.jobID)) {
      // The front one may wait in a CUPS queue: it must not print after all.
      if (it == lane.waiting.begin()) releaseHeldJob(lane.memory);
      gone.push_back(it->job);
      lanes.taken.erase(it->job.jobID);
      lanes.discard.erase(it->job.jobID);
      it = lane.waiting.erase(it);
    } else {
      ++it;
    }
  }
  if (gone.empty()) return;
  if (lane.waiting.empty()) lane.holdingSince.reset();
  std::vector<Job> left = jobsOf(lane);
  lock.unlock();
  for (const Job& j : gone) {
    if (lanes.discarded) lanes.discarded(j);
  }
  if (lanes.held && !gone.empty()) lanes.held(gone.front().printer, left);
  lock.lock();
  lanes.changed.notify_all();
}

// Waits out the recheck time of a holding lane, or until the till asks
// something of it: a request after `serial` (taken before the lane last let go
// of the lock, so that one made meanwhile is not missed). A job that joins the
// lane meanwhile is held too, and is listed at once rather than at the next recheck.
void waitWhileHolding(PrintLanes& lanes, PrintLane& lane, const Printer& printer, size_t listed, uint64_t serial,
                      std::unique_lock<std::mutex>& lock) {
  auto deadline = std::chrono::steady_clock::now() + lanes.holdRecheck;
  const int64_t held = lane.waiting.empty() ? 0 : lane.waiting.front().job.jobID;
  for (;;) {
    bool woken = lanes.changed.wait_until(lock, deadline, [&] {
      return lane.stopping || lanes.requestSerial != serial || lane.waiting.size() != listed;
    });
    if (!woken || lane.stopping || lanes.requestSerial != serial) return;
    std::vector<Job> jobs = jobsOf(lane);
    listed = jobs.size();
    lock.unlock();
    if (lanes.held) lanes.held(printer, jobs);
    lock.lock();
    if (lane.waiting.empty() || lane.waiting.front().job.jobID != held) return;  // the held job went
  }
}

void runLane(PrintLanes& lanes, PrintLane& lane) {
  std::unique_lock<std::mutex> lock(lanes.mu);
  for (;;) {
    lanes.changed.wait(lock, [&] { return lane.stopping || !lane.waiting.empty(); });
    // The job at the front was taken from the server as printing: it is
    // printed even when the stop came first, unless its printer holds it
    // (then nothing of it went out). The ones behind it are left to the
    // server, which offers them again.
    if (lane.waiting.empty() || (lane.stopping && lane.holdingSince)) return;
    QueuedJob front = lane.waiting.front();
    // A job asked for alone has nothing printing right behind it, so its
    // outcome is not left to wait for the next job's sync.
    std::optional<Job> next;
    if (lane.waiting.size() > 1 && lane.printOnly != front.job.jobID) next = lane.waiting[1].job;
    auto now = std::chrono::steady_clock::now();
    // A job first tried after waiting behind a held one (that the till
    // discarded, say) is a first try all the same: its start is recorded.
    std::chrono::steady_clock::duration heldFor{};
    if (lane.holdingSince && front.tried) {
      heldFor = std::max<std::chrono::steady_clock::duration>(now - std::max(*lane.holdingSince, front.queued),
                                                             std::chrono::nanoseconds(1));
    }
    lane.working = true;
    uint64_t serial = lanes.requestSerial;
    lock.unlock();
    LaneStep step = lanes.work(front.job, lane.memory, next ? &*next : nullptr, heldFor);
    lock.lock();
    lane.working = false;
    bool alone = lane.printOnly == front.job.jobID;
    if (alone) lane.printOnly = 0;
    if (step == LaneStep::Hold) {
      if (!lane.holdingSince) lane.holdingSince = now;
      if (!lane.waiting.empty() && lane.waiting.front().job.jobID == front.job.jobID) lane.waiting.front().tried = true;
      std::vector<Job> jobs = jobsOf(lane);
      lock.unlock();
      if (lanes.held) lanes.held(front.job.printer, jobs);
      lock.lock();
      waitWhileHolding(lanes, lane, front.job.printer, jobs.size(), serial, lock);
      takeDiscarded(lanes, lane, lock);
      // The held job left the lane (discarded, or offered again for another
      // printer): a CUPS job it waits in must not print after all.
      if (lane.waiting.empty() || lane.waiting.front().job.jobID != front.job.jobID) releaseHeldJob(lane.memory);
      continue;
    }
    if (lane.holdingSince && alone && lane.waiting.size() > 1) {
      // The till asked for this receipt alone: the others wait for the next recheck.
      auto done = std::find_if(lane.waiting.begin(), lane.waiting.end(),
                               [&](const QueuedJob& q) { return q.job.jobID == front.job.jobID; });
      if (done != lane.waiting.end()) lane.waiting.erase(done);
      lanes.taken.erase(front.job.jobID);
      std::vector<Job> jobs = jobsOf(lane);
      lanes.changed.notify_all();
      lock.unlock();
      if (lanes.held) lanes.held(front.job.printer, jobs);
      lock.lock();
      waitWhileHolding(lanes, lane, front.job.printer, jobs.size(), serial, lock);
      takeDiscarded(lanes, lane, lock);
      continue;
    }
    if (lane.holdingSince) {
      lane.holdingSince.reset();
      lock.unlock();
      if (lanes.held) lanes.held(front.job.printer, {});
      lock.lock();
    }
    if (!lane.waiting.empty() && lane.waiting.front().job.jobID == front.job.jobID) lane.waiting.pop_front();
    auto taken = lanes.taken.find(front.job.jobID);
    if (taken != lanes.taken.end() && taken->second == printerKey(front.job.printer)) lanes.taken.erase(taken);
    if (lane.waiting.empty()) lane.idleSince = std::chrono::steady_clock::now();
    lanes.changed.notify_all();
    if (lane.stopping) return;
  }
}

// Ends the lanes that have been idle for idleRetire, or, when `room` is
// needed, the longest idle one, and joins their threads. Called with `lock`
// held; it is let go while joining.
void retireIdle(PrintLanes& lanes, std::unique_lock<std::mutex>& lock, bool room) {
  auto now = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<PrintLane>> retired;
  auto idlest = lanes.lanes.end();
  for (auto it = lanes.lanes.begin(); it != lanes.lanes.end();) {
    PrintLane& lane = *it->second;
    bool idle = lane.waiting.empty();
    if (idle && now - lane.idleSince >= lanes.idleRetire) {
      retired.push_back(std::move(it->second));
      it = lanes.lanes.erase(it);
      continue;
    }
    if (idle && (idlest == lanes.lanes.end() || lane.idleSince < idlest->second->idleSince)) idlest = it;
    ++it;
  }
  if (room && retired.empty() && idlest != lanes.lanes.end()) {
    retired.push_back(std::move(idlest->second));
    lanes.lanes.erase(idlest);
  }
  if (retired.empty()) return;
  for (auto& lane : retired) lane->stopping = true;
  lanes.changed.notify_all();
  lock.unlock();
  for (auto& lane : retired) {
    if (lane->thread.joinable()) lane->thread.join();
  }
  lock.lock();
}

// What becomes of `job` when its number is already in a lane: the same job
// is AlreadyTaken; the server's older version of it (another printer or
// other bytes) is dropped from its lane unless it is printing, which
// declines `job` for now. Taken means: go on and queue `job`.
Offer replaceOlder(PrintLanes& lanes, const Job& job, const std::string& key) {
  auto lane = lanes.lanes.find(key);
  if (lane == lanes.lanes.end()) return Offer::Taken;
  std::deque<QueuedJob>& waiting = lane->second->waiting;
  auto queued = std::find_if(waiting.begin(), waiting.end(), [&](const QueuedJob& q) { return q.job.jobID == job.jobID; });
  if (queued == waiting.end()) return Offer::AlreadyTaken;  // just done; the lane clears it
  if (printerKey(queued->job.printer) == printerKey(job.printer) && queued->job.escposBase64 == job.escposBase64) {
    return Offer::AlreadyTaken;
  }
  if (queued == waiting.begin() && lane->second->working) return Offer::Declined;
  waiting.erase(queued);
  lanes.taken.erase(job.jobID);
  if (waiting.empty()) {
    lane->second->holdingSince.reset();
    lane->second->idleSince = std::chrono::steady_clock::now();
  }
  lanes.changed.notify_all();  // a holding lane lists its jobs again
  return Offer::Taken;
}

}  // namespace

OfferResult offerJob(PrintLanes& lanes, const Job& job, std::chrono::milliseconds roomWait) {
  std::unique_lock<std::mutex> lock(lanes.mu);
  auto older = [&]() -> std::optional<Offer> {
    auto t = lanes.taken.find(job.jobID);
    if (t == lanes.taken.end()) return std::nullopt;
    Offer o = replaceOlder(lanes, job, t->second);
    if (o == Offer::Taken) return std::nullopt;
    return o;
  };
  if (std::optional<Offer> o = older()) return {*o, nullptr};
  std::string key = printerKey(job.printer);
  // A new printer with every lane busy waits, like a full lane, for one to
  // run dry (jobs that fail at once free theirs within moments), and retires
  // it: declined, the job would wait out the server's lease.
  const auto roomBy = std::chrono::steady_clock::now() + roomWait;
  while (!lanes.lanes.count(key)) {
    retireIdle(lanes, lock, lanes.lanes.size() >= lanes.maxLanes);
    if (std::optional<Offer> o = older()) return {*o, nullptr};
    if (lanes.lanes.size() < lanes.maxLanes) break;
    if (std::chrono::steady_clock::now() >= roomBy) return {Offer::Declined, nullptr};
    lanes.changed.wait_until(lock, roomBy);
  }
  std::unique_ptr<PrintLane>& slot = lanes.lanes[key];
  if (!slot) {
    auto lane = std::make_unique<PrintLane>();
    PrintLane* raw = lane.get();
    raw->idleSince = std::chrono::steady_clock::now();
    std::function<void()> body = [&lanes, raw] { runLane(lanes, *raw); };
    try {
      raw->thread = lanes.startThread ? lanes.startThread(body) : std::thread(body);
    } catch (const std::system_error& e) {
      lanes.lanes.erase(key);
      return {Offer::Failed, makeError("cannot start printing on " + job.printer.address + ": " + e.what())};
    }
    slot = std::move(lane);
  }
  PrintLane& lane = *slot;
  // Only a full lane declines: one with room takes the job, even when it
  // declined an earlier one (which the server offers again after its lease).
  // A lane that stayed full for a whole wait declines at once until it has
  // room, so a stuck printer's backlog does not slow the poll.
  // waiting holds the job printing at its front.
  auto hasRoom = [&] { return lane.waiting.size() <= lanes.capacity || lane.stopping; };
  if (!hasRoom() && (lane.stuck || !lanes.changed.wait_for(lock, roomWait, hasRoom))) {
    lane.stuck = true;
    return {Offer::Declined, nullptr};
  }
  lane.stuck = false;
  auto now = std::chrono::steady_clock::now();
  lane.waiting.push_back({job, now});
  lanes.taken[job.jobID] = key;
  lanes.changed.notify_all();
  return {Offer::Taken, nullptr};
}

size_t lanesRunning(PrintLanes& lanes) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  return lanes.lanes.size();
}

size_t printHeldNow(PrintLanes& lanes, int64_t jobID) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  size_t n = 0;
  for (auto& [key, lane] : lanes.lanes) {
    if (!lane->holdingSince) continue;
    if (jobID == 0) {
      n += lane->waiting.size();
      continue;
    }
    auto it = std::find_if(lane->waiting.begin(), lane->waiting.end(),
                           [&](const QueuedJob& q) { return q.job.jobID == jobID; });
    if (it == lane->waiting.end()) continue;
    // Nothing of a held job went out, so it can go ahead of the others; not
    // ahead of the one the lane is trying right now, which stays at the front.
    auto first = lane->working ? std::next(lane->waiting.begin()) : lane->waiting.begin();
    if (it != lane->waiting.begin() && it != first) {
      QueuedJob asked = *it;
      lane->waiting.erase(it);
      lane->waiting.insert(lane->working ? std::next(lane->waiting.begin()) : lane->waiting.begin(), asked);
    }
    lane->printOnly = jobID;
    ++n;
  }
  ++lanes.requestSerial;
  lanes.changed.notify_all();
  return n;
}

size_t discardHeld(PrintLanes& lanes, int64_t jobID) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  size_t n = 0;
  for (auto& [key, lane] : lanes.lanes) {
    if (!lane->holdingSince) continue;
    for (const QueuedJob& q : lane->waiting) {
      if (jobID == 0 || q.job.jobID == jobID) {
        lanes.discard.insert(q.job.jobID);
        ++n;
      }
    }
  }
  ++lanes.requestSerial;
  lanes.changed.notify_all();
  return n;
}

size_t jobsInLanes(PrintLanes& lanes) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  return lanes.taken.size();
}

size_t jobsNotHeld(PrintLanes& lanes) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  size_t n = 0;
  for (auto& [key, lane] : lanes.lanes) {
    if (!lane->holdingSince) n += lane->waiting.size();
  }
  return n;
}

void stopLanes(PrintLanes& lanes) {
  {
    std::lock_guard<std::mutex> lock(lanes.mu);
    for (auto& [key, lane] : lanes.lanes) lane->stopping = true;
    lanes.changed.notify_all();
  }
  for (auto& [key, lane] : lanes.lanes) {
    if (lane->thread.joinable()) lane->thread.join();
  }
  std::lock_guard<std::mutex> lock(lanes.mu);
  lanes.lanes.clear();
  lanes.taken.clear();
}
