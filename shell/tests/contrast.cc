/*
 * Parses two colour strings into luminances and divides the lighter by the darker, so swapping the
 * arguments gives the same ratio. A string that does not parse yields no ratio.
 */
#include "contrast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Relative luminance of "#RRGGBB", as WCAG 2 defines it.
std::optional<double> luminance(std::string_view colour) {
  if (colour.size() != 7 || colour[0] != '#') return std::nullopt;
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    std::string hex(colour.substr(1 + 2 * i, 2));
    char* end = nullptr;
    long value = std::strtol(hex.c_str(), &end, 16);
    // strtol stops at the first character that is no hex digit, so "GG" leaves end at the start
    // and the colour is refused.
    if (end != hex.c_str() + 2) return std::nullopt;
    double c = value / 255.0;
    channels[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

}  // namespace

std::optional<double> contrast_ratio(std::string_view foreground, std::string_view background) {
  std::optional<double> a = luminance(foreground), b = luminance(background);
  if (!a || !b) return std::nullopt;
  // The 0.05 keeps the divisor above zero for black: white on black is (1 + 0.05) / (0 + 0.05) =
  // 21.
  return (std::max(*a, *b) + 0.05) / (std::min(*a, *b) + 0.05);
}
