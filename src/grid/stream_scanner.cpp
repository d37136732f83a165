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
