/*
 * Finds the grid cell of each gauge and refuses gauges that lie outside the grid or on a NODATA
 * cell. A first pass turns every gauge into a row and column, either taken from the configuration
 * or worked out from the georeference in the DEM's header. If the header names a NODATA value, a
 * second pass reads the DEM's text once, picks out the values of just those cells and compares
 * them. The cells keep the order of the gauges throughout, since the errors and the caller match
 * them by position.
 */
#include "run/gauge_cells.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "grid/georeference.h"
#include "grid/number_format.h"
#include "grid/stream_scanner.h"

namespace inundra {
namespace {

// The first header line that matches any of the keywords wins, so the order of the lines counts
// and not that of `keywords`: "cellsize 10" followed by "dx 5" gives 10 for the x size.
std::optional<double> line_value(const asc_header& dem,
                                 std::initializer_list<const char*> keywords) {
    for (const header_line& line : dem.georeference) {
        const std::string keyword = keyword_in_lower_case(line.keyword);
        for (const char* wanted : keywords)
            if (keyword == wanted) return header_number(line.value);
    }
    return std::nullopt;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Where the DEM's header places its grid: the lower-left corner and the cell sizes.
struct placement {
    double west, south, x_size, y_size;
};

// Gives nothing unless both axes have a cell size and an origin. The caller turns that into an
// error only for a gauge that needs it.
std::optional<placement> placement_of(const asc_header& dem) {
    const std::optional<double> x_size = line_value(dem, {"cellsize", "dx"});
    const std::optional<double> y_size = line_value(dem, {"cellsize", "dy"});
    const std::optional<double> x_corner = line_value(dem, {"xllcorner"});
    const std::optional<double> y_corner = line_value(dem, {"yllcorner"});
    const std::optional<double> x_centre = line_value(dem, {"xllcenter"});
    const std::optional<double> y_centre = line_value(dem, {"yllcenter"});
    // Written as !(size > 0) so that a NaN size is refused too; a size of 0 would make cell_at()
    // divide by zero.
    if (!x_size || !y_size || !(*x_size > 0) || !(*y_size > 0) || !std::isfinite(*x_size) ||
        !std::isfinite(*y_size) || !(x_corner || x_centre) || !(y_corner || y_centre))
        return std::nullopt;
    // A corner is preferred to a centre. The centre is that of the lower-left cell, half a cell
    // inside the grid: centre 105 with size 10 puts the west edge at 100.
    placement place{x_corner ? *x_corner : *x_centre - 0.5 * *x_size,
                    y_corner ? *y_corner : *y_centre - 0.5 * *y_size, *x_size, *y_size};
    if (!std::isfinite(place.west) || !std::isfinite(place.south)) return std::nullopt;
    return place;
}

// Rows count from the top (north), map y from the bottom.
gauge_cell cell_at(const gauge_config& gauge, const placement& place, const asc_header& dem,
                   const std::string& config_path) {
    // floor() gives a point on a shared edge to the cell on its upper or right side: with west 100
    // and size 10, x 120 falls in column 2. It also takes x 99 to -1, which is refused below,
    // where a plain cast would have cut -0.1 to column 0.
    const double col = std::floor((gauge.x - place.west) / place.x_size);
    const double row_from_south = std::floor((gauge.y - place.south) / place.y_size);
    // Tested while the values are still doubles: NaN fails the comparisons, and a number too large
    // for an integer never reaches the casts below.
    if (!(col >= 0 && col < dem.ncols && row_from_south >= 0 && row_from_south < dem.nrows)) {
        const auto text = [](double value) { return shortest_text(value); };
        throw std::invalid_argument(
            config_path + ": gauge " + quoted(gauge.name) + " at x " + text(gauge.x) + ", y " +
            text(gauge.y) + " lies outside the grid (x from " + text(place.west) + " to " +
            text(place.west + dem.ncols * place.x_size) + ", y from " + text(place.south) + " to " +
            text(place.south + dem.nrows * place.y_size) + ")");
    }
    // Turns the row round to count from the north: in a grid of 5 rows, row 0 from the south is
    // row 4.
    return {static_cast<int32_t>(dem.nrows - 1 - static_cast<int64_t>(row_from_south)),
            static_cast<int32_t>(col)};
}

}  // namespace

// Walks the text once with `next` as a cursor into `indices`, which is why they must ascend: an
// index smaller than the current cell would never match, and it and those after it would stay
// empty.
std::vector<std::optional<double>> asc_cell_values(std::string_view text,
                                                   const std::vector<int64_t>& indices) {
    std::vector<std::optional<double>> values(indices.size());
    std::size_t at = 0;
    // The header's lines start with a keyword, the data's with a number.
    while (at < text.size()) {
        std::size_t word = at;
        while (word < text.size() && is_blank_character(text[word])) ++word;
        // The cast matters because isalpha() is undefined for a negative char. On leaving the loop
        // `at` is still at the start of the first data line, so its first word counts as cell 0.
        if (word < text.size() && std::isalpha(static_cast<unsigned char>(text[word])) == 0) break;
        const std::size_t end = text.find('\n', word);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    int64_t cell = 0;
    std::size_t next = 0;
    // Cells are counted by words, not by lines, so it makes no difference how the rows are broken.
    // The scan ends as soon as the last wanted cell is read.
    while (next < indices.size() && at < text.size()) {
        while (at < text.size() && is_blank_character(text[at])) ++at;
        const std::size_t begin = at;
        while (at < text.size() && !is_blank_character(text[at])) ++at;
        if (begin == at) break;
        // A loop and not a single test, so that an index listed twice gets its value both times.
        while (next < indices.size() && indices[next] == cell)
            values[next++] = header_number(std::string(text.substr(begin, at - begin)));
        ++cell;
    }
    return values;
}

std::vector<gauge_cell> gauge_cells(const std::vector<gauge_config>& gauges, const asc_header& dem,
                                    const std::string& dem_path, const std::string& config_path,
                                    const platform::interrupt_check& on_interrupt) {
    std::vector<gauge_cell> cells;
    if (gauges.empty()) return cells;
    const std::optional<placement> place = placement_of(dem);
    for (const gauge_config& gauge : gauges) {
        if (!gauge.by_map_coordinates) {
            // Comes before the casts below, which narrow the row and column to 32 bits.
            if (gauge.row >= dem.nrows || gauge.col >= dem.ncols) {
                throw std::invalid_argument(config_path + ": gauge " + quoted(gauge.name) +
                                            " at row " + std::to_string(gauge.row) + ", col " +
                                            std::to_string(gauge.col) + " lies outside the grid (" +
                                            std::to_string(dem.nrows) + " rows, " +
                                            std::to_string(dem.ncols) + " columns, both from 0)");
            }
            cells.push_back({static_cast<int32_t>(gauge.row), static_cast<int32_t>(gauge.col)});
            continue;
        }
        if (!place) {
            throw std::invalid_argument(
                config_path + ": gauge " + quoted(gauge.name) + " is placed by x and y, but " +
                dem_path + " gives no corner (or centre) and cell size above 0 to place it by; " +
                "give its row and col instead");
        }
        cells.push_back(cell_at(gauge, *place, dem, config_path));
    }
    // Without a NODATA value there is nothing to compare, and the DEM's text is not read again.
    const std::optional<double> nodata = line_value(dem, {"nodata_value"});
    if (!nodata) return cells;

    std::vector<int64_t> indices;
    // Widened before the multiplication: 50000 rows of 50000 columns make 2.5 billion cells, more
    // than 32 bits hold.
    for (const gauge_cell& cell : cells)
        indices.push_back(int64_t{cell.row} * dem.ncols + cell.col);
    // asc_cell_values() needs ascending indices, while `indices` itself stays in gauge order for
    // the way back. Gauges at cells 7, 2 and 7 give the sorted list 2, 7.
    std::vector<int64_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string text, reason;
    platform::read_options options;
    options.on_interrupt = on_interrupt;
    if (!platform::read_file(dem_path, text, reason, options))
        throw std::runtime_error(dem_path + ": cannot be read for the gauges' cells: " + reason);
    const std::vector<std::optional<double>> values = asc_cell_values(text, sorted);
    for (std::size_t g = 0; g < gauges.size(); ++g) {
        // Every index is in the sorted list, so lower_bound() lands exactly on it: cells 7, 2 and
        // 7 find positions 1, 0 and 1.
        const std::size_t k = static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), indices[g]) - sorted.begin());
        // NODATA as GIS tools compare it: as the float32 the grid holds.
        if (values[k] && static_cast<float>(*values[k]) == static_cast<float>(*nodata)) {
            throw std::invalid_argument(config_path + ": gauge " + quoted(gauges[g].name) +
                                        " lies on a NODATA cell of " + dem_path + " (row " +
                                        std::to_string(cells[g].row) + ", col " +
                                        std::to_string(cells[g].col) + ")");
        }
    }
    return cells;
}

}  // namespace inundra
