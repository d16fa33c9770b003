/*
 * Checks that stepping in, stepping out and snapping a zoom level give the expected steps, which
 * here run from 0.67 to 2.0.
 */
#include "zoom_steps.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

TEST(ZoomSteps, StepInAndOutStopAtTheEnds) {
  const struct {
    double from, in, out;
  } cases[] = {
      {1.0, 1.1, 0.9},    {0.67, 0.75, 0.67}, {2.0, 2.0, 1.75},
      {1.1000001, 1.25, 1.0},  // a level the toolkit rounded counts as its step
      {1.3, 1.5, 1.25},        // between steps: the neighbours
      {5.0, 2.0, 2.0},    {0.1, 0.67, 0.67},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_step_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(zoom_step_out(c.from), c.out) << c.from;
  }
}

TEST(ZoomSteps, AKeptLevelBecomesTheNearestStep) {
  EXPECT_DOUBLE_EQ(zoom_step_for(1.26), 1.25);
  EXPECT_DOUBLE_EQ(zoom_step_for(9), 2.0);
  EXPECT_DOUBLE_EQ(zoom_step_for(0.01), 0.67);
  // These fall back to the default, not to an end: infinity gives 1.0 although 9 gives 2.0, and
  // NaN has no nearest step.
  for (double nonsense : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_DOUBLE_EQ(zoom_step_for(nonsense), 1.0) << nonsense;
}
