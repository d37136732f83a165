#include "run/console.h"

#include <cstdio>
#include <iostream>

#include "platform/process.h"
#include "run/message_text.h"

namespace inundra {

console process_console() {
    return console{std::cin, std::cout, std::cerr, platform::standard_error_is_terminal()};
}

void forget_input_failure(console& io) {
    io.in.clear();
    // std::cin reads through C's stdin, which keeps an error flag of its own.
    if (&io.in == &std::cin) std::clearerr(stdin);
}

void say(std::ostream& stream, std::string_view line) {
    stream << terminal_safe(line, line_ends::escape) << '\n' << std::flush;
}

}  // namespace inundra
