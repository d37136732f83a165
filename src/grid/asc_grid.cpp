/*
 * Turns the text of an ASCII grid into a header and a checked list of cells. Reading loads the
 * whole file into memory and hands it to the parser, which takes the header first, skips its lines
 * by count and then walks the rest word by word. Line breaks among the cells count as plain
 * blanks, so only the total number of cells is checked, not the length of a row. Bad input leaves
 * as an exception, so a caller never gets a partly filled grid.
 */
#include "grid/asc_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "backend/grid_memory.h"
#include "grid/georeference.h"
#include "grid/stream_scanner.h"

namespace inundra {
namespace {

// The result is a view into the same text. With fewer line ends than `lines` it is empty, so a
// header without a body gives zero cells and fails the count check.
std::string_view after_lines(std::string_view text, std::size_t lines) {
    for (std::size_t line = 0; line < lines; ++line) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    return text;
}

// Caps a word quoted in an error at 40 characters, since a file without blanks could be one huge
// word.
std::string shown(std::string_view word) {
    return std::string(word.substr(0, 40)) + (word.size() > 40 ? "..." : "");
}

// Whether the header's NODATA_value is NaN, as GDAL writes it for float rasters: then a NaN
// cell is a NODATA cell.
bool nodata_is_nan(const asc_header& header) {
    for (const header_line& line : header.georeference) {
        // The first nodata_value line decides; later ones are not looked at.
        if (keyword_in_lower_case(line.keyword) != "nodata_value") continue;
        const std::optional<double> value = header_number(line.value);
        return value && std::isnan(*value);
    }
    return false;
}

}  // namespace

asc_grid parse_asc_grid(std::string_view text, const std::string& source_name) {
    asc_grid grid;
    grid.header = *parse_asc_header(text, true, source_name);
    const std::string_view first_two = text.substr(0, text.find('\n'));
    const std::string first = keyword_in_lower_case(first_two.substr(0, 5));
    if (first != "ncols" && first != "nrows")
        throw std::invalid_argument(source_name + ": the header must start with ncols and nrows");
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, beyond a 32-bit integer.
    const std::size_t expected =
        static_cast<std::size_t>(int64_t{grid.header.ncols} * grid.header.nrows);
    std::string_view body = after_lines(text, 2 + grid.header.georeference.size());
    const bool nan_is_nodata = nodata_is_nan(grid.header);
    // Every cell but the last takes a character and a separator: memory beyond what the body
    // can hold is not asked for, whatever the header claims.
    const std::size_t most_cells = (body.size() + 1) / 2;
    try {
        // A body of "1 2 3" has 5 characters, so room for (5 + 1) / 2 = 3 cells is reserved even
        // if the header claims millions.
        grid.cells.reserve(std::min(expected, most_cells));
    } catch (const std::bad_alloc&) {
        throw grid_allocation_error("memory", "the cells of " + source_name, grid.header.ncols,
                                    grid.header.nrows);
    }
    const char* next = body.data();
    const char* const end = body.data() + body.size();
    for (;;) {
        while (next != end && is_blank_character(*next)) ++next;
        if (next == end) break;
        const char* word_end = next;
        while (word_end != end && !is_blank_character(*word_end)) ++word_end;
        // std::from_chars takes no leading plus, so it is stepped over here; `word` keeps it for
        // the error text.
        const char* begin = next != word_end && *next == '+' ? next + 1 : next;
        float value = 0;
        auto [stop, error] = std::from_chars(begin, word_end, value);
        const std::string_view word(next, static_cast<std::size_t>(word_end - next));
        // A decimal below the smallest float is the 0 or subnormal it rounds to, as GIS tools
        // read it; beyond the largest, or NaN or infinity, it is no elevation or depth.
        if (error == std::errc::result_out_of_range) {
            double wide = 0;
            const auto [wide_stop, wide_error] = std::from_chars(begin, word_end, wide);
            // 1e-50 passes and becomes 0, while 1e39 fails the test against 1.0 and keeps its
            // range error.
            if (wide_stop == word_end && wide_error == std::errc{} && std::fabs(wide) < 1.0) {
                value = static_cast<float>(wide);
                error = std::errc{};
            }
        }
        // The end must match too, or "12abc" would pass as 12. std::from_chars also accepts "inf"
        // and "nan", hence the test of the value itself.
        if (stop != word_end || error != std::errc{} ||
            !(std::isfinite(value) || (nan_is_nodata && std::isnan(value))))
            throw std::invalid_argument(source_name + ": '" + shown(word) +
                                        "' is no number (cell " +
                                        std::to_string(grid.cells.size() + 1) + ")");
        // Tested before the append, so a surplus stops at its first cell.
        if (grid.cells.size() == expected)
            throw std::invalid_argument(source_name + ": more than the ncols x nrows = " +
                                        std::to_string(expected) + " cells the header gives");
        grid.cells.push_back(value);
        next = word_end;
    }
    if (grid.cells.size() != expected)
        throw std::invalid_argument(source_name + ": " + std::to_string(grid.cells.size()) +
                                    " cells, not the ncols x nrows = " + std::to_string(expected) +
                                    " the header gives");
    return grid;
}

// `on_interrupt` serves the reading alone; parsing runs through without calling it.
asc_grid read_asc_grid(const std::string& path, const platform::interrupt_check& on_interrupt) {
    std::string text, reason;
    platform::read_options options;
    options.on_interrupt = on_interrupt;
    options.regular_files_only = true;
    if (!platform::read_file(path, text, reason, options))
        throw std::invalid_argument("cannot read grid file '" + path + "': " + reason);
    return parse_asc_grid(text, path);
}

}  // namespace inundra
