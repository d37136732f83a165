// Cell values as text: the printf "%g" form at precision 6, independent of the C locale.
#pragma once

#include <cstddef>

namespace inundra {

// Longest text one value can need ("-1.17549e-38", "-nan").
constexpr std::size_t max_formatted_value_length = 16;

// Writes `value` widened to double as "%.6g" would in the C locale; returns the end.
char* format_grid_value(char* out, float value);

}  // namespace inundra
