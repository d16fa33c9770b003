// Print lanes: a bounded number, idle ones retired to make room, a lane
// whose thread cannot start fails its job instead of ending the agent, and a
// holding lane lists every job that joins it.
#include "print_lanes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "wait.h"

namespace {

using namespace std::chrono_literals;

Job jobFor(int64_t id, const std::string& address) {
  Job j;
  j.jobID = id;
  j.printer.type = "lan";
  j.printer.address = address;
  return j;
}

TEST(PrintLanes, BoundedAndIdleOnesMakeRoom) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int done = 0;
  PrintLanes lanes;
  lanes.maxLanes = 2;
  lanes.work = [&](const Job&, PrinterMemory&, const Job*, std::chrono::steady_clock::duration) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    done++;
    cv.notify_all();
    return LaneStep::Done;
  };
  EXPECT_EQ(offerJob(lanes, jobFor(1, "a:9100"), 0ms).offer, Offer::Taken);
  EXPECT_EQ(offerJob(lanes, jobFor(2, "b:9100"), 0ms).offer, Offer::Taken);
  // Both lanes are printing: a third printer waits for the server's next offer.
  EXPECT_EQ(offerJob(lanes, jobFor(3, "c:9100"), 0ms).offer, Offer::Declined);
  EXPECT_EQ(lanesRunning(lanes), 2u);
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return done == 2; }));
  }
  // The queues ran dry: the idlest lane is retired for the new printer.
  ASSERT_TRUE(waitUntil([&] { return jobsInLanes(lanes) == 0; }, 30s));
  EXPECT_EQ(offerJob(lanes, jobFor(3, "c:9100"), 0ms).offer, Offer::Taken);
  EXPECT_EQ(lanesRunning(lanes), 2u);
  stopLanes(lanes);
}

// Room is made, never withheld: a lane with room takes a job though it
// declined an earlier one, and a new printer waits for a busy lane to run dry.
TEST(PrintLanes, ALaneWithRoomTakesTheJobAndANewPrinterWaitsForRoom) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  PrintLanes lanes;
  lanes.capacity = 1;
  lanes.maxLanes = 1;
  lanes.work = [&](const Job&, PrinterMemory&, const Job*, std::chrono::steady_clock::duration) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return LaneStep::Done;
  };
  EXPECT_EQ(offerJob(lanes, jobFor(1, "a:9100"), 0ms).offer, Offer::Taken);
  EXPECT_EQ(offerJob(lanes, jobFor(2, "a:9100"), 0ms).offer, Offer::Taken);
  EXPECT_EQ(offerJob(lanes, jobFor(3, "a:9100"), 0ms).offer, Offer::Declined);  // full
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(waitUntil([&] { return jobsInLanes(lanes) == 0; }, 30s));
  EXPECT_EQ(offerJob(lanes, jobFor(4, "a:9100"), 0ms).offer, Offer::Taken) << "declined by a lane with room";
  // The only lane is busy with job 4 for a moment: printer b waits for it.
  EXPECT_EQ(offerJob(lanes, jobFor(5, "b:9100"), 30s).offer, Offer::Taken);
  // The same printer under another spelling joins its lane.
  EXPECT_EQ(offerJob(lanes, jobFor(6, "B:09100"), 0ms).offer, Offer::Taken);
  EXPECT_EQ(lanesRunning(lanes), 1u);
  stopLanes(lanes);
}

TEST(PrintLanes, ALaneThatCannotStartFailsItsJob) {
  PrintLanes lanes;
  lanes.work = [](const Job&, PrinterMemory&, const Job*, std::chrono::steady_clock::duration) { return LaneStep::Done; };
  lanes.startThread = [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  };
  OfferResult r = offerJob(lanes, jobFor(4, "10.0.0.9:9100"), 0ms);
  EXPECT_EQ(r.offer, Offer::Failed);
  EXPECT_EQ(errorText(r.err).rfind("cannot start printing on 10.0.0.9:9100: pthread_create: ", 0), 0u) << errorText(r.err);
  EXPECT_EQ(lanesRunning(lanes), 0u);
  EXPECT_EQ(jobsInLanes(lanes), 0u);
  stopLanes(lanes);
}

TEST(PrintLanes, AJobThatJoinsAHoldingLaneIsListedAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<size_t> listed;
  PrintLanes lanes;
  lanes.holdRecheck = std::chrono::minutes(10);  // only a new job or a request wakes it
  lanes.work = [](const Job&, PrinterMemory&, const Job*, std::chrono::steady_clock::duration) { return LaneStep::Hold; };
  lanes.held = [&](const Printer&, const std::vector<Job>& jobs) {
    std::lock_guard lock(mu);
    listed.push_back(jobs.size());
    cv.notify_all();
  };
  auto listedNow = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return !listed.empty() && listed.back() == n; });
  };
  ASSERT_EQ(offerJob(lanes, jobFor(1, "a:9100"), 0ms).offer, Offer::Taken);
  ASSERT_TRUE(listedNow(1));
  ASSERT_EQ(offerJob(lanes, jobFor(2, "a:9100"), 0ms).offer, Offer::Taken);
  EXPECT_TRUE(listedNow(2)) << "the second job must be listed as held before the recheck";
  EXPECT_EQ(discardHeld(lanes, 0), 2u);
  EXPECT_TRUE(listedNow(0));
  stopLanes(lanes);
}

// "Print now" on one held receipt prints that one, ahead of the others,
// and the others stay held until the next recheck.
TEST(PrintLanes, AHeldJobAskedForAlonePrintsAloneAndFirst) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::vector<int64_t> printed;
  std::vector<size_t> listed;
  PrintLanes lanes;
  lanes.holdRecheck = std::chrono::minutes(10);  // only a request wakes it
  lanes.work = [&](const Job& job, PrinterMemory&, bool, std::chrono::steady_clock::duration) {
    std::lock_guard lock(mu);
    if (!ready) return LaneStep::Hold;
    printed.push_back(job.jobID);
    cv.notify_all();
    return LaneStep::Done;
  };
  lanes.held = [&](const Printer&, const std::vector<Job>& jobs) {
    std::lock_guard lock(mu);
    listed.push_back(jobs.size());
    cv.notify_all();
  };
  auto until = [&](auto done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, done);
  };
  for (int64_t id : {1, 2, 3}) ASSERT_EQ(offerJob(lanes, jobFor(id, "a:9100"), 0ms).offer, Offer::Taken);
  ASSERT_TRUE(until([&] { return !listed.empty() && listed.back() == 3; }));
  EXPECT_EQ(printHeldNow(lanes, 9), 0u) << "no such held job";
  {
    std::lock_guard lock(mu);
    ready = true;
  }
  EXPECT_EQ(printHeldNow(lanes, 3), 1u);
  ASSERT_TRUE(until([&] { return printed.size() == 1 && listed.back() == 2; }));
  EXPECT_EQ(printed, std::vector<int64_t>{3});
  // Asked for all, the others print in their order.
  EXPECT_EQ(printHeldNow(lanes), 2u);
  ASSERT_TRUE(until([&] { return printed.size() == 3; }));
  EXPECT_EQ(printed, (std::vector<int64_t>{3, 1, 2}));
  stopLanes(lanes);
}

}  // namespace
