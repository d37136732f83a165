// Reads text the way a C++ input stream in the classic locale extracts words, ints and
// floats, including its sticky failure state; much faster than the stream itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace inundra {

struct stream_scanner {
    const char* next;
    const char* end;
    bool failed = false;
};

inline stream_scanner make_scanner(std::string_view text) {
    return stream_scanner{text.data(), text.data() + text.size()};
}

// The classic locale's blanks: space, \t, \n, \v, \f, \r.
inline bool is_blank_character(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips blanks; false when the text ends first. Unlike a stream read, it never fails.
bool skip_blanks_to_next_item(stream_scanner& scanner);
// Like `>> std::string`, discarding the word.
void skip_word(stream_scanner& scanner);
// Like `ignore(max, '\n')`.
void skip_line(stream_scanner& scanner);
// Like `>> long`: on success stores the value; on text that is no integer stores 0 and
// fails; on a value beyond 64 bits fails and sets `out_of_range`.
void scan_integer(stream_scanner& scanner, int64_t& value, bool& out_of_range);
// Like `>> float`: overflow stores +-FLT_MAX and fails, underflow stores a signed zero
// or subnormal, text that is no number stores 0 and fails. Does nothing once failed.
void scan_float(stream_scanner& scanner, float& value);

}  // namespace inundra
