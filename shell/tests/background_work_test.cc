#include "background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "wait.h"

namespace {

using namespace std::chrono_literals;

// A job paused for long ends when the work stops, and stop returns only once
// every job has returned: nothing runs on after the state it uses is gone.
TEST(BackgroundWork, StopWakesPausedJobsAndJoinsThem) {
  BackgroundWork work;
  std::atomic<int> rounds{0};
  std::atomic<bool> returned{false};
  ASSERT_TRUE(start_background(work, [&] {
    while (pause_background(work, 1h)) ++rounds;
    returned = true;
  }));
  auto started = std::chrono::steady_clock::now();
  stop_background(work);
  EXPECT_TRUE(returned);
  EXPECT_EQ(rounds, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_FALSE(start_background(work, [] {}));  // nothing starts once stopping
}

TEST(BackgroundWork, FlagWakesThePausedJobOnce) {
  BackgroundWork work;
  bool wanted = false;
  std::atomic<int> rounds{0};
  ASSERT_TRUE(start_background(work, [&] {
    while (pause_background(work, 1h, &wanted)) ++rounds;
  }));
  raise_background_flag(work, &wanted);
  EXPECT_TRUE(waitUntil([&] { return rounds >= 1; }));
  EXPECT_EQ(rounds, 1);
  stop_background(work);
  EXPECT_EQ(rounds, 1);
}

TEST(BackgroundWork, ManyShortJobsAllRunAndAreJoined) {
  BackgroundWork work;
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(start_background(work, [&] { ++done; }));
  stop_background(work);
  EXPECT_EQ(done, 50);
}

}  // namespace
