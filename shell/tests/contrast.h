#pragma once
// Text contrast of the shell's pages, for their tests: the WCAG ratio between two colours.

#include <optional>
#include <string_view>

/// The contrast ratio (1 to 21) of two "#RRGGBB" colours; none when either is not one.
std::optional<double> contrast_ratio(std::string_view foreground, std::string_view background);
