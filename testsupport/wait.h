#pragma once
// Waits with a deadline. The machine running the tests may be slow and
// loaded, so deadlines are generous; a wait that runs out reports what it saw.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

/// Polls `ready` until it holds or `limit` passes; true when it held.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(60));

/// As waitUntil, for assertions: on time-out the failure names `what` and
/// shows what `seen` returns at that moment.
::testing::AssertionResult eventually(const std::string& what, const std::function<bool()>& ready,
                                      const std::function<std::string()>& seen,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));
