#include "grid/stream_scanner.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace inundra {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips blanks; fails (as a stream's sentry does) when the text ends first.
bool skip_blanks(stream_scanner& scanner) {
    if (scanner.failed) return false;
    while (scanner.next != scanner.end && is_blank_character(*scanner.next)) ++scanner.next;
    if (scanner.next == scanner.end) {
        scanner.failed = true;
        return false;
    }
    return true;
}

// The decimal exponent of the leading digit of a float text that from_chars found out of
// range; only its sign matters: overflow is far above 0, underflow far below.
int64_t leading_digit_exponent(const char* begin, const char* end) {
    const char* p = begin;
    int64_t integer_digits = 0;
    int64_t fraction_zeros = 0;
    bool seen_nonzero = false;
    for (; p != end && is_digit(*p); ++p) {
        if (*p != '0') seen_nonzero = true;
        if (seen_nonzero) ++integer_digits;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && is_digit(*p); ++p) {
            if (seen_nonzero) continue;
            if (*p != '0')
                seen_nonzero = true;
            else
                ++fraction_zeros;
        }
    }
    int64_t exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != end && is_digit(*p); ++p) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    int64_t position = integer_digits > 0 ? integer_digits - 1 : -fraction_zeros - 1;
    return position + exponent;
}

// Exact powers of ten as doubles.
constexpr double exact_power_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The float nearest to digits * 10^exponent, when that needs one rounding in double: at most
// 15 significant digits and a power within 10^+-22 make the digits, the power and their
// product or quotient exact or rounded once. A double exactly halfway between two floats,
// or outside the normal float range, could round differently a second time: false then.
bool nearest_float_fast(uint64_t digits, int exponent, float& value) {
    if (exponent < -22 || exponent > 22) return false;
    const double exact = exponent >= 0
                             ? static_cast<double>(digits) * exact_power_of_ten[exponent]
                             : static_cast<double>(digits) / exact_power_of_ten[-exponent];
    if (!(exact >= 0x1p-126 && exact < 0x1p127)) return false;  // subnormal, or near overflow
    uint64_t bits;
    std::memcpy(&bits, &exact, sizeof bits);
    if ((bits & 0x1FFFFFFF) == 0x10000000) return false;  // halfway between two floats
    value = static_cast<float>(exact);
    return true;
}

constexpr uint64_t powers_of_ten_u64[] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000,
                                          100000000000,
                                          1000000000000,
                                          10000000000000,
                                          100000000000000,
                                          1000000000000000};

uint64_t load_eight(const char* p) {
    uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    return chunk;
}

// How many of the eight characters in `chunk` (the first in its lowest byte) are decimal
// digits before the first that is not. No byte's test can carry into another's.
int leading_digits(uint64_t chunk) {
    const uint64_t high_not_three = (chunk & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030;
    const uint64_t low_above_nine =
        ((chunk & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0;
    const uint64_t not_digits = high_not_three | low_above_nine;
    return not_digits == 0 ? 8 : __builtin_ctzll(not_digits) / 8;
}

// The number the first `count` (1 to 8) characters of `chunk` spell, all of them digits.
uint64_t digits_value(uint64_t chunk, int count) {
    // Borrows of the bytes after the digits run upwards, away from them; the shift drops them.
    uint64_t value = (chunk - 0x3030303030303030) << (8 * (8 - count));
    value = (value * 10) + (value >> 8);  // pairs
    value = (((value & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
             (((value >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
            32;
    return value;
}

// The digits of "ddd.ddd" when each part has fewer than eight digits and both together at
// most fifteen, read eight characters at a time; false leaves everything to the exact loop.
bool gather_short_digits(const char*& p, const char* end, uint64_t& digits, int& exponent,
                         int& significant) {
    if (end - p < 16) return false;
    const uint64_t whole_chunk = load_eight(p);
    const int whole_count = leading_digits(whole_chunk);
    if (whole_count == 8) return false;
    const char* next = p + whole_count;
    uint64_t fraction = 0;
    int fraction_count = 0;
    if (*next == '.') {
        const uint64_t fraction_chunk = load_eight(next + 1);
        fraction_count = leading_digits(fraction_chunk);
        if (fraction_count == 8 || whole_count + fraction_count > 15) return false;
        if (fraction_count > 0) fraction = digits_value(fraction_chunk, fraction_count);
        next += 1 + fraction_count;
    }
    const uint64_t whole = whole_count > 0 ? digits_value(whole_chunk, whole_count) : 0;
    digits = whole * powers_of_ten_u64[fraction_count] + fraction;
    exponent = -fraction_count;
    significant = whole_count + fraction_count;
    p = next;
    return true;
}

}  // namespace

bool skip_blanks_to_next_item(stream_scanner& scanner) {
    while (scanner.next != scanner.end && is_blank_character(*scanner.next)) ++scanner.next;
    return scanner.next != scanner.end;
}

void skip_word(stream_scanner& scanner) {
    if (!skip_blanks(scanner)) return;
    while (scanner.next != scanner.end && !is_blank_character(*scanner.next)) ++scanner.next;
}

void skip_line(stream_scanner& scanner) {
    if (scanner.failed) return;
    while (scanner.next != scanner.end && *scanner.next++ != '\n') {
    }
}

void scan_integer(stream_scanner& scanner, int64_t& value, bool& out_of_range) {
    out_of_range = false;
    if (!skip_blanks(scanner)) return;
    bool negative = false;
    if (*scanner.next == '+' || *scanner.next == '-') negative = *scanner.next++ == '-';
    const char* digits = scanner.next;
    uint64_t magnitude = 0;
    for (; scanner.next != scanner.end && is_digit(*scanner.next); ++scanner.next) {
        unsigned digit = static_cast<unsigned>(*scanner.next - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            out_of_range = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (scanner.next == digits) {
        value = 0;
        scanner.failed = true;
        return;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (out_of_range || magnitude > limit) {
        out_of_range = true;
        scanner.failed = true;
        return;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

void scan_float(stream_scanner& scanner, float& value) {
    if (!skip_blanks(scanner)) return;
    // One pass over what the stream would take: [sign] digits [. digits] [e [sign] digits],
    // the exponent counting only after a digit; the digits are gathered on the way.
    const char*& p = scanner.next;
    const char* const end = scanner.end;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    const char* const number = p;  // from_chars takes a '-' but refuses a '+': start past both
    uint64_t digits = 0;
    int significant = 0;
    int exponent = 0;
    bool seen_digit = false;
    if (gather_short_digits(p, end, digits, exponent, significant)) {
        seen_digit = significant > 0;  // "." alone has none
    } else {
        for (; p != end && is_digit(*p); ++p) {
            seen_digit = true;
            if (digits == 0 && *p == '0') continue;
            if (++significant <= 15) digits = digits * 10 + static_cast<unsigned>(*p - '0');
        }
        if (significant > 15) exponent += significant - 15;  // only decides the slow path below
        if (p != end && *p == '.') {
            for (++p; p != end && is_digit(*p); ++p) {
                seen_digit = true;
                if (digits == 0 && *p == '0') {
                    --exponent;
                    continue;
                }
                if (++significant <= 15) {
                    digits = digits * 10 + static_cast<unsigned>(*p - '0');
                    --exponent;
                }
            }
        }
    }
    bool exponent_has_digits = true;
    if (p != end && (*p == 'e' || *p == 'E') && seen_digit) {
        ++p;
        bool negative_exponent = false;
        if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
        const char* exponent_digits = p;
        int written = 0;
        for (; p != end && is_digit(*p); ++p)
            if (written < 100000) written = written * 10 + (*p - '0');
        exponent_has_digits = p != exponent_digits;
        exponent += negative_exponent ? -written : written;
    }
    if (!seen_digit || !exponent_has_digits) {  // ".", "-", "1e", "1e+": the stream fails
        value = 0.0f;
        scanner.failed = true;
        return;
    }
    if (digits == 0) {  // any zero, whatever its exponent
        value = negative ? -0.0f : 0.0f;
        return;
    }
    float magnitude = 0.0f;
    if (significant <= 15 && nearest_float_fast(digits, exponent, magnitude)) {
        value = negative ? -magnitude : magnitude;
        return;
    }
    auto result = std::from_chars(number, p, magnitude);
    if (result.ptr != p ||
        (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range)) {
        value = 0.0f;
        scanner.failed = true;
        return;
    }
    if (result.ec == std::errc::result_out_of_range) {
        if (leading_digit_exponent(number, p) >= 0) {
            value = negative ? -FLT_MAX : FLT_MAX;
            scanner.failed = true;
        } else {
            value = negative ? -0.0f : 0.0f;
        }
        return;
    }
    value = negative ? -magnitude : magnitude;
}

}  // namespace inundra
