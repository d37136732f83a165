// The console a run talks to: the process's own standard streams, or scripted ones in tests.
#pragma once

#include <iosfwd>
#include <string_view>

namespace inundra {

struct console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool err_is_terminal = false;  // a person watches standard error
};

// The process's standard input, output and error (not Python's sys.stdout and friends).
console process_console();

// Clears the failed state a broken-off read left on standard input, so that the next read
// reads again.
void forget_input_failure(console& io);

// One message: the text, a line end, and a flush so it shows at once. The text is shown
// terminal_safe(), a line end in it escaped: messages echo paths, keys and names from outside.
void say(std::ostream& stream, std::string_view line);

}  // namespace inundra
