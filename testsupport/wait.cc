/*
 * Polls conditions against a steady-clock deadline, so changes to the wall clock don't matter. A
 * TestThread's body sets a shared flag as its last step, and finish polls that flag before it
 * joins, so the join cannot block for long.
 */
#include "wait.h"

#include <cstdio>
#include <cstdlib>

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto pause = std::chrono::milliseconds(1); !ready();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4 up to 32 ms, then stay at 50.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

::testing::AssertionResult eventually(const std::string& what, const std::function<bool()>& ready,
                                      const std::function<std::string()>& seen, std::chrono::milliseconds limit) {
  if (waitUntil(ready, limit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what << "; saw:\n"
                                       << (seen ? seen() : std::string("(nothing)"));
}

TestThread::TestThread(std::string what, std::function<void()> body) : what_(std::move(what)) {
  thread_ = std::thread([done = done_, body = std::move(body)] {
    body();
    *done = true;
  });
}

void TestThread::finish(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return;
  if (!waitUntil([&] { return done_->load(); }, limit)) {
    std::fprintf(stderr, "FAILED: %s did not end within %lld ms; ending the test process\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // Skips destructors and exit handlers, which could touch locals the thread still uses.
    std::_Exit(1);
  }
  thread_.join();
}
