#include "run/message_text.h"

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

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

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = valid_sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = valid_sequence_length(text);
        if (length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        const auto bad = static_cast<unsigned char>(text.front());
        out += "\\x";
        out += hex[bad >> 4];
        out += hex[bad & 0xF];
        text.remove_prefix(1);
    }
    return out;
}

void rethrow_with_valid_utf8() {
    try {
        throw;
    } catch (const std::exception& error) {
        const std::string_view text = error.what();
        if (is_valid_utf8(text)) throw;
        const std::string fixed = valid_utf8(text);
        // The kinds Python tells apart (MemoryError, ValueError, IndexError, OverflowError,
        // RuntimeError), most derived first.
        if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) throw;  // texts of our own
        if (dynamic_cast<const std::invalid_argument*>(&error)) throw std::invalid_argument(fixed);
        if (dynamic_cast<const std::length_error*>(&error)) throw std::length_error(fixed);
        if (dynamic_cast<const std::domain_error*>(&error)) throw std::domain_error(fixed);
        if (dynamic_cast<const std::out_of_range*>(&error)) throw std::out_of_range(fixed);
        if (dynamic_cast<const std::range_error*>(&error)) throw std::range_error(fixed);
        if (dynamic_cast<const std::overflow_error*>(&error)) throw std::overflow_error(fixed);
        throw std::runtime_error(fixed);
    }
}

}  // namespace inundra
