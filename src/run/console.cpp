#include "run/console.h"

#include <iostream>

namespace inundra {

console process_console() { return console{std::cin, std::cout, std::cerr}; }

void say(std::ostream& stream, std::string_view line) { stream << line << '\n' << std::flush; }

}  // namespace inundra
