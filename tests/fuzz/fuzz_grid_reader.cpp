// libFuzzer target: any bytes as a grid file give a grid or a clear error, never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "grid/asc_grid.h"
#include "grid/stream_scanner.h"

namespace {

// Grids of many cells are valid but only cost memory and time here: skip them.
constexpr int64_t most_cells = int64_t{1} << 22;

bool declares_a_huge_grid(std::string_view text) {
    inundra::stream_scanner scanner = inundra::make_scanner(text);
    int64_t ncols = 0, nrows = 0;
    bool out_of_range = false;
    inundra::skip_word(scanner);
    inundra::scan_integer(scanner, ncols, out_of_range);
    inundra::skip_word(scanner);
    inundra::scan_integer(scanner, nrows, out_of_range);
    return ncols > 0 && nrows > 0 && ncols > most_cells / nrows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (declares_a_huge_grid(text)) return 0;
    try {
        inundra::grid g = inundra::parse_asc_grid(text, "fuzz.asc");
        if (static_cast<int64_t>(g.values.size()) != int64_t{g.ncols} * g.nrows) __builtin_trap();
        if (g.ncols < 0 || g.nrows < 0) __builtin_trap();
    } catch (const std::length_error&) {
    }
    return 0;
}
