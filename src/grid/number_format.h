// Cell values as text: the printf "%g" form at precision 6, independent of the C locale.
#pragma once

#include <cstddef>
#include <string>

namespace inundra {

// Room for one value: its text takes at most 12 bytes ("-1.17549e-38"), but the formatter
// writes whole words and may use all of this.
constexpr std::size_t max_formatted_value_length = 16;

// Writes `value` widened to double as "%.6g" would in the C locale; returns the end. The
// max_formatted_value_length bytes at `out` must be writable; those past the end are garbage.
char* format_grid_value(char* out, float value);

}  // namespace inundra

namespace inundra {

// The shortest text that reads back as `value` (std::to_chars): for values a reader must get
// back bit for bit, such as a gauge's depths.
std::string shortest_text(double value);
std::string shortest_text(float value);

}  // namespace inundra
