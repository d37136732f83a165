#include "grid/number_format.h"

#include <charconv>
#include <cmath>

namespace inundra {

char* format_grid_value(char* out, float value) {
    if (value == 0.0f) {  // most cells of a depth grid are dry
        if (std::signbit(value)) *out++ = '-';
        *out++ = '0';
        return out;
    }
    // The general format at precision 6 is the %g rule; for a double widened from a float it
    // gives the same bytes as snprintf in the C locale, infinities and NaNs included.
    return std::to_chars(out, out + max_formatted_value_length, static_cast<double>(value),
                         std::chars_format::general, 6)
        .ptr;
}

}  // namespace inundra
