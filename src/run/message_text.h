// Every message a run gives must be valid UTF-8 and safe to show on a terminal: Python turns an
// exception's text into a str, and a text with a stray byte (from a Latin-1 config.json, or a
// case path given as bytes) would reach the user as UnicodeDecodeError instead of the error
// naming the file; and a path, key or header value holding control characters must not move the
// cursor, clear the screen, set the clipboard or reorder what the line shows.
#pragma once

#include <string>
#include <string_view>

namespace inundra {

// Whether a line end in the text stays one: console messages are one line each, so there a
// line end can only come from a name and is shown escaped; an exception's text may span lines.
enum class line_ends { keep, escape };

// `text` with each byte that is not part of a valid UTF-8 sequence written as "\xNN", and every
// character that drives a terminal shown as an escape: C0 controls but tab (and newline, when
// `ends` keeps them) and DEL as "\xNN"; C1 controls (U+0080 to U+009F) and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as "\uNNNN". Printable
// text, whatever its script, passes unchanged.
std::string terminal_safe(std::string_view text, line_ends ends = line_ends::keep);

// Inside a catch block: rethrows the exception being handled, as it is when its text is already
// terminal_safe(), otherwise as an exception of the same standard kind whose text is
// terminal_safe() of it. Exceptions of other families (the binding's Python errors) go on as
// they are.
[[noreturn]] void rethrow_with_terminal_safe_text();

}  // namespace inundra
