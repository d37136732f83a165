#include "grid/stream_scanner.h"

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

}  // namespace

void skip_word(stream_scanner& scanner) {
    if (!skip_blanks(scanner)) return;
    while (scanner.next != scanner.end && !is_blank_character(*scanner.next)) ++scanner.next;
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

}  // namespace inundra
