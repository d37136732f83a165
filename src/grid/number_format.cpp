#include "grid/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace inundra {
namespace {

// 10^k for k in [-50, 50]: exact for 0 <= k <= 22, elsewhere within a few dozen ulps (built
// by repeated multiplication), which the safety margin below allows for.
struct powers_of_ten {
    double value[101];
    constexpr powers_of_ten() : value() {
        double up = 1.0;
        for (int k = 0; k <= 50; ++k, up *= 10.0) value[50 + k] = up;
        for (int k = 1; k <= 50; ++k) value[50 - k] = 1.0 / value[50 + k];
    }
    double operator()(int k) const { return value[50 + k]; }
};
constexpr powers_of_ten power_of_ten;

// How far from a rounding tie or a decade edge the scaled value must be for the fast path to
// be sure of its rounding: the scaling errs by at most about 26 ulps (3e-15 relative), under
// 5e-9 for a number below 10^6.
constexpr double safety_margin = 1e-8;

char* write_exponent(char* out, int exponent) {
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
    *out++ = static_cast<char>('0' + magnitude / 10 % 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
    return out;
}

// The six significant digits `digits` (100000..999999) of a value with decimal exponent
// `exponent`, laid out as %g does.
char* write_six_digits(char* out, uint32_t digits, int exponent) {
    char text[6];
    for (int k = 5; k >= 0; --k, digits /= 10) text[k] = static_cast<char>('0' + digits % 10);
    int used = 6;
    while (used > 1 && text[used - 1] == '0') --used;  // %g drops trailing zeros
    if (exponent < -4 || exponent >= 6) {
        *out++ = text[0];
        if (used > 1) {
            *out++ = '.';
            std::memcpy(out, text + 1, static_cast<std::size_t>(used - 1));
            out += used - 1;
        }
        return write_exponent(out, exponent);
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int k = -1; k > exponent; --k) *out++ = '0';
        std::memcpy(out, text, static_cast<std::size_t>(used));
        return out + used;
    }
    const int integer_digits = exponent + 1;
    std::memcpy(out, text, static_cast<std::size_t>(integer_digits));
    out += integer_digits;
    if (used > integer_digits) {
        *out++ = '.';
        std::memcpy(out, text + integer_digits, static_cast<std::size_t>(used - integer_digits));
        out += used - integer_digits;
    }
    return out;
}

char* format_exactly(char* out, float value) {
    return std::to_chars(out, out + max_formatted_value_length, static_cast<double>(value),
                         std::chars_format::general, 6)
        .ptr;
}

}  // namespace

char* format_grid_value(char* out, float value) {
    if (value == 0.0f) {  // most cells of a depth grid are dry
        if (std::signbit(value)) *out++ = '-';
        *out++ = '0';
        return out;
    }
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 23 & 0xFF);
    // Infinities, NaNs and subnormals are rare: take the exact path.
    if (biased_exponent == 0xFF || biased_exponent == 0) return format_exactly(out, value);
    char* start = out;
    const double magnitude = std::fabs(static_cast<double>(value));
    if (value < 0) *out++ = '-';

    // Decimal exponent from the binary one: log10(2) * e2 is at most one below it.
    const int binary_exponent = biased_exponent - 127;  // 2^e2 <= magnitude < 2^(e2 + 1)
    int exponent = (binary_exponent * 78913) >> 18;     // floor(e2 * log10(2)) for |e2| < 2^10
    if (magnitude >= power_of_ten(exponent + 1)) ++exponent;

    // Scale to six digits before the point and round half to even, as printf does on the
    // exact value; near a tie or a decade edge the scaled value is not trusted.
    double scaled = magnitude * power_of_ten(5 - exponent);
    if (scaled < 100000.0 - safety_margin || scaled >= 999999.5 - safety_margin)
        return format_exactly(start, value);
    const uint32_t whole = static_cast<uint32_t>(scaled);  // positive: truncation is floor
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < safety_margin) return format_exactly(start, value);
    uint32_t digits = whole + (fraction > 0.5 ? 1u : 0u);
    if (digits < 100000u) return format_exactly(start, value);
    return write_six_digits(out, digits, exponent);
}

}  // namespace inundra
