#include "run/message_text.h"

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace inundra {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 if there is none: no
// overlong forms, no surrogates, nothing above U+10FFFF, as Python's strict decoder wants.
std::size_t valid_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

// The code point of a valid sequence of `length` bytes.
char32_t code_point_of(std::string_view sequence, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(sequence[k] & 0xFF); };
    if (length == 1) return byte(0);
    char32_t point = byte(0) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (byte(k) & 0x3F);
    return point;
}

// Characters a terminal acts on instead of showing: C0, DEL and C1 controls, and Unicode's
// bidirectional controls, which reorder the text shown around them.
bool drives_a_terminal(char32_t point, line_ends ends) {
    if (point == U'\t') return false;
    if (point == U'\n') return ends == line_ends::escape;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return true;
    return point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

void append_hex(std::string& out, const char* prefix, uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// The text with every byte that is no valid UTF-8 as "\xNN", and every character that
// `escape_it` picks as "\xNN" (below U+0080) or "\uNNNN".
template <class character_test>
std::string with_escapes(std::string_view text, character_test escape_it) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = valid_sequence_length(text);
        if (length == 0) {
            append_hex(out, "\\x", static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        const char32_t point = code_point_of(text, length);
        if (!escape_it(point))
            out.append(text.substr(0, length));
        else
            append_hex(out, point < 0x80 ? "\\x" : "\\u", point, point < 0x80 ? 2 : 4);
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace

std::string terminal_safe(std::string_view text, line_ends ends) {
    return with_escapes(text, [ends](char32_t point) { return drives_a_terminal(point, ends); });
}

void rethrow_with_terminal_safe_text() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw;  // texts of our own
    } catch (const std::exception& error) {
        const std::string_view text = error.what();
        const std::string fixed = terminal_safe(text);
        if (fixed == text) throw;
        // The kinds Python tells apart (ValueError, IndexError, OverflowError, RuntimeError),
        // most derived first.
        if (dynamic_cast<const std::invalid_argument*>(&error)) throw std::invalid_argument(fixed);
        if (dynamic_cast<const std::length_error*>(&error)) throw std::length_error(fixed);
        if (dynamic_cast<const std::domain_error*>(&error)) throw std::domain_error(fixed);
        if (dynamic_cast<const std::out_of_range*>(&error)) throw std::out_of_range(fixed);
        if (dynamic_cast<const std::range_error*>(&error)) throw std::range_error(fixed);
        if (dynamic_cast<const std::overflow_error*>(&error)) throw std::overflow_error(fixed);
        if (dynamic_cast<const std::logic_error*>(&error) ||
            dynamic_cast<const std::runtime_error*>(&error) ||
            typeid(error) == typeid(std::exception))
            throw std::runtime_error(fixed);
        throw;
    }
}

}  // namespace inundra
