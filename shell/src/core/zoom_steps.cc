/*
 * Steps a zoom level through one ascending list, which the searches below rely on: the first match
 * is the nearest.
 */
#include "zoom_steps.h"

#include <cmath>

namespace {

// Levels the toolkit hands back may differ in the last digits.
constexpr double kSameLevel = 0.001;

}  // namespace

const std::vector<double>& zoom_steps() {
  static const std::vector<double> steps = {0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
  return steps;
}

// With the tolerance, 1.0999 counts as 1.1 and moves on to 1.25 instead of sticking.
double zoom_step_in(double level) {
  for (double step : zoom_steps()) {
    if (step > level + kSameLevel) return step;
  }
  return zoom_steps().back();
}

double zoom_step_out(double level) {
  const std::vector<double>& steps = zoom_steps();
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (*step < level - kSameLevel) return *step;
  }
  return steps.front();
}

// Levels outside the list land on its ends: 3.0 gives 2.0.
double zoom_step_for(double level) {
  if (!std::isfinite(level) || level <= 0) return 1.0;
  double nearest = 1.0;
  for (double step : zoom_steps()) {
    if (std::fabs(step - level) < std::fabs(nearest - level)) nearest = step;
  }
  return nearest;
}
