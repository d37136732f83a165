// Reads text the way a C++ input stream in the classic locale extracts words and integers,
// including its sticky failure state: how a grid file's dimensions have always been read.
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

// Like `>> std::string`, discarding the word.
void skip_word(stream_scanner& scanner);
// Like `>> long`: on success stores the value; on text that is no integer stores 0 and
// fails; on a value beyond 64 bits fails and sets `out_of_range`. Does nothing once failed.
void scan_integer(stream_scanner& scanner, int64_t& value, bool& out_of_range);

}  // namespace inundra
