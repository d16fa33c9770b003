#include "print_lanes.h"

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
    lanes.changed.notify_all();
    if (lane.stopping) return;
  }
}

}  // namespace

Offer offerJob(PrintLanes& lanes, const Job& job, std::chrono::milliseconds roomWait) {
  std::unique_lock<std::mutex> lock(lanes.mu);
  if (lanes.taken.count(job.JobID)) return Offer::AlreadyTaken;
  std::unique_ptr<PrintLane>& slot = lanes.lanes[printerKey(job.printer)];
  if (!slot) {
    slot = std::make_unique<PrintLane>();
    PrintLane* lane = slot.get();
    lane->thread = std::thread([&lanes, lane] { runLane(lanes, *lane); });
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
    return Offer::Declined;
  }
  lane.declined = 0;
  lane.waiting.push_back(job);
  lanes.taken.insert(job.JobID);
  lanes.changed.notify_all();
  return Offer::Taken;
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
