#pragma once
// Waits with a deadline. The machine running the tests may be slow and
// loaded, so deadlines are generous; a wait that runs out reports what it saw.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

/// Polls `ready` until it holds or `limit` passes; true when it held.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(60));

/// As waitUntil, for assertions: on time-out the failure names `what` and
/// shows what `seen` returns at that moment.
::testing::AssertionResult eventually(const std::string& what, const std::function<bool()>& ready,
                                      const std::function<std::string()>& seen,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

/// A thread of a test whose end is awaited with a deadline. Its body uses the
/// test's locals, so a thread still running at the deadline can be neither
/// left behind nor joined: the test process then ends with the failure named
/// (the guard stops its children and removes its files).
class TestThread {
 public:
  TestThread(std::string what, std::function<void()> body);
  ~TestThread() { finish(); }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  /// Waits up to `limit` for the body to return; at once when it has.
  void finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  std::string what_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};
