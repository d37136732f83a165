// Six significant digits of a float as printf's "%g" writes them, from the float's bits with
// integer arithmetic: one multiplication by a power of ten from a small table, and no slow
// path. tests/long/format_all_floats.cpp compares every float with printf.
#include "grid/number_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/float_bits.h"

namespace inundra {
namespace {

// A finite nonzero float is m * 2^(e2 - 23) with m in [2^23, 2^24) once a subnormal's
// significand is shifted up, and e2 from -149 (the least subnormal) to 127.
constexpr int least_binary_exponent = -149;
constexpr int greatest_binary_exponent = 127;

// floor(e2 * log10(2)), the decimal exponent of 2^e2: a float's own decimal exponent X is this
// or one more.
constexpr int decimal_exponent_of_power_of_two(int binary_exponent) {
    return (binary_exponent * 78913) >> 18;
}

// log10(2) lies in (0.30102999566, 0.30102999567); where both bounds give the same floor, it
// is the true one, and the shortcut above must give it too.
constexpr bool decimal_exponents_are_exact() {
    auto floor_quotient = [](int64_t numerator, int64_t denominator) {
        return numerator >= 0 ? numerator / denominator : -((-numerator - 1) / denominator) - 1;
    };
    for (int e2 = least_binary_exponent; e2 <= greatest_binary_exponent; ++e2) {
        const int64_t below = floor_quotient(e2 * int64_t{30102999566}, int64_t{100000000000});
        const int64_t above = floor_quotient(e2 * int64_t{30102999567}, int64_t{100000000000});
        if (below != above || decimal_exponent_of_power_of_two(e2) != below) return false;
    }
    return true;
}
static_assert(decimal_exponents_are_exact());

constexpr int least_decimal_exponent = decimal_exponent_of_power_of_two(least_binary_exponent);
constexpr int greatest_decimal_exponent =
    decimal_exponent_of_power_of_two(greatest_binary_exponent) + 1;

// Unsigned 128-bit arithmetic for building the tables at compile time.
struct wide {
    uint64_t high = 0, low = 0;
};
constexpr wide add(wide a, wide b) {
    const uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}
constexpr wide subtract(wide a, wide b) {
    return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}
constexpr bool less(wide a, wide b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
constexpr wide shift_left(wide a, int count) {  // 0 <= count < 128
    if (count == 0) return a;
    if (count >= 64) return {a.low << (count - 64), 0};
    return {a.high << count | a.low >> (64 - count), a.low << count};
}
constexpr wide shift_right(wide a, int count) {  // 0 <= count < 128
    if (count == 0) return a;
    if (count >= 64) return {0, a.high >> (count - 64)};
    return {a.high >> count, a.low >> count | a.high << (64 - count)};
}
constexpr int bit_length(wide a) {
    return a.high != 0 ? 128 - std::countl_zero(a.high) : 64 - std::countl_zero(a.low);
}
// 5^n for every n the tables need (up to 5^50 < 2^117), built once: compilers bound the work
// of one constant evaluation.
struct power_of_five_table {
    wide power[51];
    constexpr power_of_five_table() : power() {
        power[0] = {0, 1};
        for (int n = 1; n < 51; ++n) power[n] = add(shift_left(power[n - 1], 2), power[n - 1]);
    }
};
constexpr power_of_five_table powers_of_five;
constexpr wide power_of_five(int count) { return powers_of_five.power[count]; }
// ceil(2^bits / divisor) by long division, for 2^bits >= divisor; the quotient must stay
// below 2^128. The leading bits of 2^bits, as many as the divisor has, are taken at once.
constexpr wide ceil_quotient_of_power_of_two(int bits, wide divisor) {
    const int top = bit_length(divisor) - 1;
    wide remainder = shift_left(wide{0, 1}, top), quotient;
    for (int bit = bits - top;; --bit) {
        if (!less(remainder, divisor)) {
            remainder = subtract(remainder, divisor);
            quotient.low |= 1;
        }
        if (bit == 0) break;
        remainder = shift_left(remainder, 1);
        quotient = shift_left(quotient, 1);
    }
    const bool inexact = remainder.high != 0 || remainder.low != 0;
    return add(quotient, wide{0, inexact ? 1u : 0u});
}

// The least significand m with m * 2^(e2 - 23) >= 10^(floor(e2 * log10(2)) + 1), or 2^24 when
// the binade holds no power of ten: from there on the decimal exponent is one more.
constexpr uint32_t make_next_decade_threshold(int binary_exponent) {
    const int next_decade = decimal_exponent_of_power_of_two(binary_exponent) + 1;
    wide threshold;
    if (next_decade >= 0) {  // m >= 5^n * 2^(n + 23 - e2)
        const wide five = power_of_five(next_decade);
        const int shift = next_decade + 23 - binary_exponent;
        if (shift >= 0) {
            threshold = bit_length(five) + shift > 25 ? wide{0, 1u << 24} : shift_left(five, shift);
        } else {
            threshold = shift_right(five, -shift);
            if (less(shift_left(threshold, -shift), five)) threshold = add(threshold, wide{0, 1});
        }
    } else {  // m >= 2^(23 - e2 + n) / 5^-n
        threshold = ceil_quotient_of_power_of_two(23 - binary_exponent + next_decade,
                                                  power_of_five(-next_decade));
    }
    return threshold.high != 0 || threshold.low > 1u << 24 ? 1u << 24
                                                           : static_cast<uint32_t>(threshold.low);
}

struct next_decade_table {
    uint32_t threshold[greatest_binary_exponent - least_binary_exponent + 1];
    constexpr next_decade_table() : threshold() {
        for (int e2 = least_binary_exponent; e2 <= greatest_binary_exponent; ++e2)
            threshold[e2 - least_binary_exponent] = make_next_decade_threshold(e2);
    }
    constexpr uint32_t operator()(int binary_exponent) const {
        return threshold[binary_exponent - least_binary_exponent];
    }
};
constexpr next_decade_table next_decade_thresholds;

// 10^k = significand * 2^exponent with the significand in [2^119, 2^120), kept as four 32-bit
// limbs so that the product with a float's significand needs only 64-bit multiplications.
// Exact for k >= 0 (5^50 < 2^117); for k < 0 rounded up, less than 2^-119 too large.
struct power_of_ten {
    uint32_t limb[4];  // least significant first
    int exponent;
};

constexpr power_of_ten make_power_of_ten(int k) {
    wide significand;
    int exponent;
    if (k >= 0) {
        const wide five = power_of_five(k);
        significand = shift_left(five, 120 - bit_length(five));
        exponent = k - (120 - bit_length(five));
    } else {
        const wide five = power_of_five(-k);
        const int bits = 119 + bit_length(five);  // puts the quotient in [2^119, 2^120)
        significand = ceil_quotient_of_power_of_two(bits, five);
        exponent = k - bits;
    }
    return {
        {static_cast<uint32_t>(significand.low), static_cast<uint32_t>(significand.low >> 32),
         static_cast<uint32_t>(significand.high), static_cast<uint32_t>(significand.high >> 32)},
        exponent};
}

// Indexed by the decimal exponent X: the power 10^(5 - X) scales a value into [10^5, 10^6).
struct power_of_ten_table {
    power_of_ten entry[greatest_decimal_exponent - least_decimal_exponent + 1];
    constexpr power_of_ten_table() : entry() {
        for (int x = least_decimal_exponent; x <= greatest_decimal_exponent; ++x)
            entry[x - least_decimal_exponent] = make_power_of_ten(5 - x);
    }
    constexpr const power_of_ten& operator()(int decimal_exponent) const {
        return entry[decimal_exponent - least_decimal_exponent];
    }
};
constexpr power_of_ten_table scalings;

// The significand is shifted left by this much, so that its product with the table's
// significand is the scaled value with 128 bits after the point.
constexpr int significand_shift(int binary_exponent, int decimal_exponent) {
    return binary_exponent - 23 + scalings(decimal_exponent).exponent + 128;
}

// How far above an exact tie a rounded-up power can put the scaled value, in units of 2^-128.
// Below 10^6 every power is exact. Above, y = m * 2^g / 5^j (j = X - 5 <= 33) lies at least
// 1 / (2 * 5^j * 2^max(0, -g)) from any tie or integer it does not meet; the power errs by
// less than y * 2^-119 < 2^-99 (y < 2^20). A slack of 2^-88 sits between the two. (The
// nearest any float there comes to a tie without meeting one is 2^-30.7: 0x6EE5CA5B.)
constexpr uint64_t rounded_tie_slack = uint64_t{1} << 40;

// Every float's scaling keeps the shifted significand below 2^29 (limb products below 2^61),
// and where the power is rounded, the gap above stays wider than the slack.
constexpr bool scalings_fit() {
    for (int e2 = least_binary_exponent; e2 <= greatest_binary_exponent; ++e2) {
        const int estimate = decimal_exponent_of_power_of_two(e2);
        const bool next_decade_reached = next_decade_thresholds(e2) < 1u << 24;
        for (int x = estimate; x <= estimate + (next_decade_reached ? 1 : 0); ++x) {
            const int shift = significand_shift(e2, x);
            if (shift < 0 || shift > 5 || scalings(x).limb[3] >= 1u << 24) return false;
            const int j = x - 5, g = e2 - 23 - j;
            if (j > 0 && 1 + bit_length(power_of_five(j)) + (g < 0 ? -g : 0) > 88) return false;
        }
    }
    return true;
}
static_assert(scalings_fit());

// Text is built in 64-bit words whose lowest byte comes first in memory.
void store_word(char* out, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, sizeof word);
    } else {
        for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(word >> 8 * k);
    }
}
constexpr uint64_t text_word(const char* text, int length) {
    uint64_t word = 0;
    for (int k = length - 1; k >= 0; --k) word = word << 8 | static_cast<unsigned char>(text[k]);
    return word;
}

// "00" to "99", the first digit in the lower byte.
struct digit_pair_table {
    uint16_t text[100];
    constexpr digit_pair_table() : text() {
        for (int k = 0; k < 100; ++k)
            text[k] = static_cast<uint16_t>(('0' + k / 10) | ('0' + k % 10) << 8);
    }
};
constexpr digit_pair_table digit_pairs;

// The six decimal digits of `digits` (10^5 to 10^6 - 1) as text, the first in the lowest byte.
// The three pairs are split off independently of each other, which keeps the chain of
// dependent multiplications short.
uint64_t six_digit_text(uint32_t digits) {
    const uint32_t high = digits / 10000, hundreds = digits / 100;
    const uint32_t middle = hundreds - 100 * high, low = digits - 100 * hundreds;
    return digit_pairs.text[high] | uint64_t{digit_pairs.text[middle]} << 16 |
           uint64_t{digit_pairs.text[low]} << 32;
}

// How %g lays out six digits (trailing zeros dropped) at one decimal exponent X:
// d.ddddde+XX outside [-4, 6), ddd.ddd for 0 <= X < 6, 0.000ddd for X < 0. Every layout is
// "0.000" cut to `leading` bytes, the digits with a point after `before_point` of them, and
// `suffix` ("e+XX", or nothing in fixed notation).
struct layout {
    uint64_t before_point_mask;  // the bytes of the digits that precede the point
    char suffix[4];
    uint8_t leading;
    uint8_t before_point;  // 6: the point is not among the digits
    uint8_t least_digits;  // digits written even when zeros: those before the point
    uint8_t suffix_length;
};

constexpr layout make_layout(int exponent) {
    layout result{};
    if (exponent < -4 || exponent >= 6) {
        const int magnitude = exponent < 0 ? -exponent : exponent;  // below 100: two digits
        result.suffix[0] = 'e';
        result.suffix[1] = exponent < 0 ? '-' : '+';
        result.suffix[2] = static_cast<char>('0' + magnitude / 10);
        result.suffix[3] = static_cast<char>('0' + magnitude % 10);
        result.suffix_length = 4;
        result.before_point = 1;
        result.least_digits = 1;
    } else if (exponent >= 0) {
        result.before_point = static_cast<uint8_t>(exponent + 1);
        result.least_digits = result.before_point;
    } else {
        result.leading = static_cast<uint8_t>(1 - exponent);
        result.before_point = 6;
    }
    result.before_point_mask = (uint64_t{1} << 8 * result.before_point) - 1;
    return result;
}

// Rounding can carry into the decade above the greatest float's.
struct layout_table {
    layout entry[greatest_decimal_exponent + 1 - least_decimal_exponent + 1];
    constexpr layout_table() : entry() {
        for (int x = least_decimal_exponent; x <= greatest_decimal_exponent + 1; ++x)
            entry[x - least_decimal_exponent] = make_layout(x);
    }
    constexpr const layout& operator()(int decimal_exponent) const {
        return entry[decimal_exponent - least_decimal_exponent];
    }
};
constexpr layout_table layouts;

}  // namespace

char* format_grid_value(char* out, float value) {
    // Most cells of a depth grid are dry: zero is told apart first, before any register has
    // to be saved.
    if (value == 0.0f) {
        if (std::signbit(value)) *out++ = '-';
        *out = '0';
        return out + 1;
    }
    const uint32_t bits = bits_of(value);
    *out = '-';
    out += bits >> 31;
    const uint32_t fraction = bits & 0x7FFFFF;
    const int biased_exponent = static_cast<int>(bits >> 23 & 0xFF);
    if (biased_exponent == 0xFF) {  // glibc writes a NaN's sign too
        store_word(out, text_word(fraction != 0 ? "nan" : "inf", 3));
        return out + 3;
    }
    uint32_t significand = fraction | 1u << 23;
    int binary_exponent = biased_exponent - 127;
    if (biased_exponent == 0) {  // a subnormal, normalised
        const int shift = std::countl_zero(fraction) - 8;
        significand = fraction << shift;
        binary_exponent = -126 - shift;
    }

    // y = value * 10^(5 - X) in [10^5, 10^6), as an integer and 128 bits of fraction.
    int exponent = decimal_exponent_of_power_of_two(binary_exponent) +
                   (significand >= next_decade_thresholds(binary_exponent) ? 1 : 0);
    const power_of_ten& power = scalings(exponent);
    const uint64_t factor = uint64_t{significand} << significand_shift(binary_exponent, exponent);
    const uint64_t limb0 = factor * power.limb[0];
    const uint64_t limb1 = factor * power.limb[1] + (limb0 >> 32);
    const uint64_t limb2 = factor * power.limb[2] + (limb1 >> 32);
    const uint64_t limb3 = factor * power.limb[3] + (limb2 >> 32);
    const uint32_t integer = static_cast<uint32_t>(limb3 >> 32);
    const uint64_t fraction_high = limb3 << 32 | (limb2 & 0xFFFFFFFF);
    const uint64_t fraction_low = limb1 << 32 | (limb0 & 0xFFFFFFFF);

    // Round half to even: up when the fraction passes 1/2, or meets it (within the slack of a
    // rounded power) after an odd digit.
    const uint64_t tie_slack = exponent > 5 ? rounded_tie_slack : 0;
    const uint64_t least_low_above_half = (tie_slack + 1) & (uint64_t{integer & 1} - 1);
    uint32_t digits =
        integer +
        (fraction_high >= (uint64_t{1} << 63) + (fraction_low < least_low_above_half ? 1 : 0) ? 1
                                                                                              : 0);
    const bool carried = digits == 1000000;
    digits = carried ? 100000 : digits;
    exponent += carried ? 1 : 0;

    const layout& form = layouts(exponent);
    const uint64_t text = six_digit_text(digits);
    // Digits up to the last nonzero one: bytes up to the last nonzero byte of the values.
    const int used = (71 - std::countl_zero(text - 0x303030303030)) >> 3;
    const uint64_t with_point = (text & form.before_point_mask) |
                                (text & ~form.before_point_mask) << 8 |
                                (form.before_point_mask + 1) * '.';
    const int digits_length =
        (used > form.least_digits ? used : form.least_digits) + (used > form.before_point ? 1 : 0);
    // The stores may reach past the text, into bytes the next value overwrites.
    store_word(out, text_word("0.000000", 8));
    store_word(out + form.leading, with_point);
    char* suffix_at = out + form.leading + digits_length;
    std::memcpy(suffix_at, form.suffix, sizeof form.suffix);
    return suffix_at + form.suffix_length;
}

}  // namespace inundra

namespace inundra {
namespace {

template <class Value>
std::string shortest(Value value) {
    char text[48];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, error == std::errc{} ? end : text);
}

}  // namespace

std::string shortest_text(double value) { return shortest(value); }
std::string shortest_text(float value) { return shortest(value); }

}  // namespace inundra
