#pragma once
// The main window's zoom levels: fixed steps, as browsers offer, from 67 % to
// 200 %, so that a shop's small screen or a far-sighted cashier gets a size
// that stays readable.

#include <vector>

/// The steps, smallest first; 1.0 is the page's own size.
const std::vector<double>& zoom_steps();

/// The next step above `level` (the largest step stays where it is).
double zoom_step_in(double level);

/// The next step below `level` (the smallest step stays where it is).
double zoom_step_out(double level);

/// A kept level as a step: the nearest one, or 1.0 for what is no zoom level
/// at all (not a number, zero or below).
double zoom_step_for(double level);
