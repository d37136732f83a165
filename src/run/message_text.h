// Every message a run gives must be valid UTF-8: Python turns an exception's text into a str,
// and a text with a stray byte (from a Latin-1 config.json, or a case path given as bytes)
// would reach the user as UnicodeDecodeError instead of the error naming the file.
#pragma once

#include <string>
#include <string_view>

namespace inundra {

// `text` with each byte that is not part of a valid UTF-8 sequence written as "\xNN".
std::string valid_utf8(std::string_view text);

// Inside a catch block: rethrows the exception being handled, as it is when its text is valid
// UTF-8, otherwise as an exception of the same standard kind whose text is valid_utf8() of it.
[[noreturn]] void rethrow_with_valid_utf8();

}  // namespace inundra
