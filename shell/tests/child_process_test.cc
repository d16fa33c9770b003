/*
 * Runs real programs through run_child and checks both shapes of its Result: a value with the exit
 * state and the two captured streams, or an error text when the child cannot start or outlives its
 * limit.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(ChildProcess, ReportsHowTheChildEndedAndWhatItWrote) {
  Result<ChildOutput> run = run_child({"sh", "-c", "read line; echo \"out $line\"; echo err >&2; exit 3"}, "in\n");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run.value().exited);
  EXPECT_EQ(run.value().exit_code, 3);
  EXPECT_EQ(run.value().out, "out in\n");
  EXPECT_EQ(run.value().err, "err\n");
  // A nonzero exit still gives an ok Result, so ok() alone does not mean the command worked;
  // child_succeeded also looks at how the child ended.
  EXPECT_FALSE(child_succeeded(run));

  Result<ChildOutput> missing = run_child({"/nonexistent/kassora-program"}, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/kassora-program: No such file or directory");
}

TEST(ChildProcess, AChildThatNeverEndsIsStoppedAtItsLimit) {
  Result<ChildOutput> run = run_child({"sleep", "600"}, std::nullopt, std::chrono::milliseconds(300));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "sleep did not end within 300 ms and was stopped");
}
