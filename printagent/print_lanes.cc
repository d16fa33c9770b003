#include "print_lanes.h"

#include <system_error>
#include <vector>

#include "status_file.h"

namespace {

constexpr auto kDeclineHold = std::chrono::minutes(3);

void runLane(PrintLanes& lanes, PrintLane& lane) {
  std::unique_lock<std::mutex> lock(lanes.mu);
  for (;;) {
    lanes.changed.wait(lock, [&] { return lane.stopping || !lane.waiting.empty(); });
    // The job at the front was taken from the server as printing: it is
    // printed even when the stop came first. The ones behind it are left to
    // the server, which offers them again.
    if (lane.waiting.empty()) return;
    Job job = lane.waiting.front();
    bool more = lane.waiting.size() > 1;
    lock.unlock();
    lanes.work(job, lane.memory, more);
    lock.lock();
    lane.waiting.pop_front();
    lanes.taken.erase(job.JobID);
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
    bool idle = lane.waiting.empty() && lane.declined == 0;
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

}  // namespace

OfferResult offerJob(PrintLanes& lanes, const Job& job, std::chrono::milliseconds roomWait) {
  std::unique_lock<std::mutex> lock(lanes.mu);
  if (lanes.taken.count(job.JobID)) return {Offer::AlreadyTaken, nullptr};
  std::string key = printerKey(job.printer);
  if (!lanes.lanes.count(key)) {
    retireIdle(lanes, lock, lanes.lanes.size() >= lanes.maxLanes);
    if (lanes.taken.count(job.JobID)) return {Offer::AlreadyTaken, nullptr};
    if (lanes.lanes.size() >= lanes.maxLanes && !lanes.lanes.count(key)) return {Offer::Declined, nullptr};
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
      return {Offer::Failed, makeError("cannot start printing on " + job.printer.Address + ": " + e.what())};
    }
    slot = std::move(lane);
  }
  PrintLane& lane = *slot;
  // A declined job that the server does not offer again (canceled there)
  // must not hold the printer for good: the server's lease is a minute.
  auto now = std::chrono::steady_clock::now();
  if (lane.declined != 0 && now - lane.declinedAt > kDeclineHold) lane.declined = 0;
  // waiting holds the job printing at its front.
  auto hasRoom = [&] { return lane.waiting.size() <= lanes.capacity || lane.stopping; };
  bool full = lane.declined == 0 && !lanes.changed.wait_for(lock, roomWait, hasRoom);
  if (full || (lane.declined != 0 && lane.declined != job.JobID)) {
    if (lane.declined == 0) {
      lane.declined = job.JobID;
      lane.declinedAt = now;
    }
    return {Offer::Declined, nullptr};
  }
  lane.declined = 0;
  lane.waiting.push_back(job);
  lanes.taken.insert(job.JobID);
  lanes.changed.notify_all();
  return {Offer::Taken, nullptr};
}

size_t lanesRunning(PrintLanes& lanes) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  return lanes.lanes.size();
}

size_t jobsInLanes(PrintLanes& lanes) {
  std::lock_guard<std::mutex> lock(lanes.mu);
  return lanes.taken.size();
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
