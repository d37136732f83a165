/*
 * Reads the DEM and the grid files that the inertial settings name, and builds the arrays and
 * source cells that the model starts from. The DEM comes first: its header gives cell size, corner
 * and NODATA value, and its cells decide the domain. Manning and depth files must then match that
 * header and hold a usable value throughout the domain, and point sources are turned from map
 * coordinates into cell indices inside it. Bad input ends in std::invalid_argument naming the file
 * or key. outside_domain_of stands apart and picks the value written for cells outside the domain.
 */
#include "run/inertial_inputs.h"

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "backend/grid_memory.h"
#include "grid/asc_grid.h"
#include "grid/georeference.h"
#include "grid/number_format.h"
#include "grid/projection_file.h"
#include "run/grid_output.h"
#include "run/mass_balance.h"

namespace inundra {
namespace {

// The header's numbers by lower-case keyword, each checked to be one.
std::map<std::string, double> header_numbers(const asc_header& header, const std::string& path) {
    // Lower-case keys make "CELLSIZE" and "cellsize" the same entry; if a keyword comes twice, the
    // later line wins.
    std::map<std::string, double> numbers;
    for (const header_line& line : header.georeference) {
        const std::optional<double> value = header_number(line.value);
        const std::string keyword = keyword_in_lower_case(line.keyword);
        // NaN is let through for NODATA alone, where is_missing gives it a meaning; as a cell size
        // or corner it could not be used.
        if (!value || (std::isnan(*value) && keyword != "nodata_value"))
            throw std::invalid_argument(path + ": " + line.keyword + " must be a number, not '" +
                                        line.value + "'");
        numbers[keyword] = *value;
    }
    return numbers;
}

struct placement {
    double cell_size = 0;
    double west = 0, south = 0;  // the lower-left corner
    bool has_corner = false;
    // Empty when the header has none, and then no cell counts as missing.
    std::optional<double> nodata;
};

// Accepts either spelling of the cell size and of the corner, and reduces them to one size and the
// outer lower-left corner.
placement placement_of(const std::map<std::string, double>& numbers, const std::string& path) {
    placement place;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto found = numbers.find(key);
        if (found == numbers.end()) return std::nullopt;
        return found->second;
    };
    std::optional<double> size = number("cellsize");
    const std::optional<double> dx = number("dx"), dy = number("dy");
    // dx and dy are looked at only without a cellsize, and both must be there; one alone ends in
    // the error for a missing cellsize.
    if (!size && dx && dy) {
        if (*dx != *dy)
            throw std::invalid_argument(path + ": the inertial model needs square cells, and dx " +
                                        shortest_text(*dx) + " is not dy " + shortest_text(*dy));
        size = dx;
    }
    if (!size || !std::isfinite(*size) || *size <= 0)
        throw std::invalid_argument(path +
                                    ": the inertial model needs a cellsize above 0 (in "
                                    "metres) in the header");
    if (!(*size >= smallest_cell_size_m && *size <= largest_cell_size_m))
        throw std::invalid_argument(path + ": the inertial model needs a cellsize from " +
                                    shortest_text(smallest_cell_size_m) + " to " +
                                    shortest_text(largest_cell_size_m) +
                                    " (in metres) in the header");
    place.cell_size = *size;
    const std::optional<double> x_corner = number("xllcorner"), y_corner = number("yllcorner");
    const std::optional<double> x_centre = number("xllcenter"), y_centre = number("yllcenter");
    // Corner and centre keywords may be mixed between the axes. A header without them is no error
    // here, since the corner is needed only to place sources.
    if ((x_corner || x_centre) && (y_corner || y_centre)) {
        place.has_corner = true;
        // A centre lies half a cell inside the corner: xllcenter 105 with cells of 10 gives west =
        // 100. Where both keywords are given, the corner is used.
        place.west = x_corner ? *x_corner : *x_centre - *size / 2;
        place.south = y_corner ? *y_corner : *y_centre - *size / 2;
        if (!std::isfinite(place.west) || !std::isfinite(place.south))
            throw std::invalid_argument(path + ": the lower-left corner must be finite");
    }
    place.nodata = number("nodata_value");
    return place;
}

// Refuses only a projection recognised as geographic; a DEM without projection text goes through,
// and its cells are then taken to be in metres.
void refuse_geographic_projection(const std::string& dem_path,
                                  const platform::interrupt_check& on_interrupt) {
    const std::string prj = projection_name_beside(dem_path);
    const projection_file projection = read_projection_file(prj, on_interrupt);
    if (projection.text &&
        coordinate_system_kind_of(*projection.text) == coordinate_system_kind::geographic)
        throw std::invalid_argument(prj +
                                    ": a geographic coordinate system (cells in degrees); "
                                    "the inertial model needs a projected one, in metres");
}

// The value of a grid file's cell, with the file's own NODATA taken as missing.
struct grid_file {
    asc_grid grid;
    std::optional<double> nodata;
    std::string path;
};

// Both headers are compared as maps of numbers, so the case of keywords and the spelling of values
// ("10" or "10.0") do not matter. The keywords themselves do: a file giving xllcenter does not
// match a DEM giving xllcorner, even if both describe the same place.
grid_file read_grid_like_dem(const std::string& work_dir, const std::string& name,
                             const std::string& config_path, const char* key, const asc_grid& dem,
                             const platform::interrupt_check& on_interrupt) {
    grid_file file;
    file.path = work_dir + "/" + name;
    try {
        file.grid = read_asc_grid(file.path, on_interrupt);
    } catch (const std::exception& error) {
        // Rethrown so that the message leads from the config key to the file's own error.
        throw std::invalid_argument(config_path + ": " + key + ": " + error.what());
    }
    std::map<std::string, double> mine = header_numbers(file.grid.header, file.path);
    std::map<std::string, double> dems = header_numbers(dem.header, "dem.asc");
    const auto found = mine.find("nodata_value");
    if (found != mine.end()) file.nodata = found->second;
    // NODATA is left out of the comparison, as the two files may mark missing cells differently;
    // the file's own value was kept just above.
    mine.erase("nodata_value");
    dems.erase("nodata_value");
    if (file.grid.header.ncols != dem.header.ncols || file.grid.header.nrows != dem.header.nrows ||
        mine != dems)
        throw std::invalid_argument(file.path + " (" + key +
                                    " in config.json): its header must give the size and "
                                    "georeference of dem.asc");
    return file;
}

bool is_missing(float value, const std::optional<double>& nodata) {
    if (!nodata) return false;
    // A NaN NODATA (GDAL's for float rasters) marks its cells as NaN; NaN equals nothing.
    if (std::isnan(*nodata)) return std::isnan(value);
    // Cells are floats, so the header's double is narrowed before comparing: a NODATA of -0.1 read
    // as a double differs from the float -0.1 held in a cell.
    return value == static_cast<float>(*nodata);
}

}  // namespace

// Returns the same NODATA twice, as text and as the float for the cells. The DEM's value is used
// if it is negative and survives being written and read back; otherwise, and without
// keep_georeference, the result is the fixed -9999.
outside_domain outside_domain_of(const case_config& config, const asc_header& dem) {
    const outside_domain fixed{nodata_no_depth_takes, -9999.0f};  // the fixed header's
    if (!config.keep_georeference) return fixed;
    for (const header_line& line : dem.georeference) {
        if (keyword_in_lower_case(line.keyword) != "nodata_value") continue;
        const std::optional<double> value = header_number(line.value);
        // Every depth is 0 or more; a NODATA whose cell text reads back as another float
        // (-3.40282e+38 for the lowest float) would be taken for a value by every reader.
        if (!value || !(*value < 0)) return fixed;
        // Narrowed first, because it is the float that will stand in the cells. The test above has
        // already turned away 0, positive values and NaN, for which the comparison is false.
        const float nodata = static_cast<float>(*value);
        char text[max_formatted_value_length];
        const std::string written(text, format_grid_value(text, nodata));
        const std::optional<double> read_back = header_number(written);
        if (!read_back || static_cast<float>(*read_back) != nodata) return fixed;
        // The text is the formatted one and not the DEM's spelling, so that it agrees with the way
        // a cell of this value is written.
        return {written, nodata};
    }
    return fixed;
}

// The order matters: the domain must be complete before the grid files are read and the sources
// placed, as both are checked against it.
inertial_inputs read_inertial_inputs(const inertial_settings& settings, const std::string& work_dir,
                                     const std::string& config_path,
                                     const platform::interrupt_check& on_interrupt) {
    const std::string dem_path = work_dir + "/dem.asc";
    const asc_grid dem = read_asc_grid(dem_path, on_interrupt);
    // The header and the projection are checked before any of the model's grids is allocated.
    const placement place = placement_of(header_numbers(dem.header, dem_path), dem_path);
    refuse_geographic_projection(dem_path, on_interrupt);

    inertial_inputs inputs;
    inertial_grids& g = inputs.grids;
    g.ncols = dem.header.ncols;
    g.nrows = dem.header.nrows;
    inputs.dx = place.cell_size;
    const std::size_t cells = dem.cells.size();
    g.z = allocate_grid("the elevations", g.ncols, g.nrows);
    g.n_squared = allocate_grid("Manning's n squared", g.ncols, g.nrows);
    g.h = allocate_grid("the depth grid h", g.ncols, g.nrows);
    // Cells start outside the domain; the loop below admits those with a usable elevation.
    g.domain.assign(cells, 0);
    const std::size_t dem_cols = static_cast<std::size_t>(g.ncols);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        if (is_missing(dem.cells[cell], place.nodata)) continue;
        // Written as a negated comparison so that a NaN cell not declared as NODATA is refused
        // too, since NaN fails every <= test.
        if (!(std::fabs(dem.cells[cell]) <= largest_elevation_m))
            throw std::invalid_argument(
                dem_path + ": the inertial model needs elevations from -" +
                shortest_text(largest_elevation_m) + " to " + shortest_text(largest_elevation_m) +
                " m (or NODATA), and cell " + std::to_string(cell % dem_cols) + " of row " +
                std::to_string(cell / dem_cols) + " has " + shortest_text(dem.cells[cell]));
        g.domain[cell] = 1;
        g.z[cell] = dem.cells[cell];
        ++inputs.domain_cells;
    }

    // A grid file's value for every cell of the domain, or the error naming it, its key and
    // the first cell without one.
    // Every cell of the domain needs a value of `need` (`bounded_need` once it is larger than
    // `most`).
    const auto domain_values = [&](const std::string& name, const char* key, const char* need,
                                   const char* bounded_need, double most, bool (*acceptable)(float),
                                   std::vector<float>& into, float (*stored)(float)) {
        const grid_file file =
            read_grid_like_dem(work_dir, name, config_path, key, dem, on_interrupt);
        const std::size_t ncols = static_cast<std::size_t>(g.ncols);
        for (std::size_t cell = 0; cell < cells; ++cell) {
            // Outside the domain the file may hold anything, its own NODATA included.
            if (!g.domain[cell]) continue;
            const float value = file.grid.cells[cell];
            // Keeps two failures apart: a value that is missing or fails `acceptable` is reported
            // with `need`, one that is only too large with `bounded_need`. NaN fails the
            // comparisons passed as `acceptable`, so it counts as unusable.
            const bool usable = !is_missing(value, file.nodata) && acceptable(value);
            if (!usable || value > most)
                throw std::invalid_argument(file.path + " (" + key +
                                            " in config.json): every cell of the DEM's domain "
                                            "needs " +
                                            (usable ? bounded_need : need) + ", and cell " +
                                            std::to_string(cell % ncols) + " of row " +
                                            std::to_string(cell / ncols) + " has none");
            into[cell] = stored(value);
        }
    };
    // A single n fills the whole grid, cells outside the domain included, while a file fills the
    // domain alone. Both store the square: n = 0.05 becomes 0.0025.
    if (settings.manning_value) {
        const float n = static_cast<float>(*settings.manning_value);
        for (std::size_t cell = 0; cell < cells; ++cell) g.n_squared[cell] = n * n;
    } else {
        domain_values(
            settings.manning_file, "manning", "an n above 0", "an n above 0 and at most 1",
            largest_manning, [](float n) { return n > 0.0f; }, g.n_squared,
            [](float n) { return n * n; });
    }
    if (!settings.initial_depth_file.empty()) {
        domain_values(
            settings.initial_depth_file, "initial_depth", "a depth of 0 or more",
            "a depth from 0 to 20000", largest_depth_m, [](float h) { return h >= 0.0f; }, g.h,
            [](float h) { return h + 0.0f; });  // -0.0 as +0.0
    }

    for (std::size_t index = 0; index < settings.sources.size(); ++index) {
        const point_source& source = settings.sources[index];
        const std::string key = config_path + ": sources[" + std::to_string(index) + "]";
        if (!place.has_corner)
            throw std::invalid_argument(key + ": dem.asc gives no lower-left corner to place it");
        // With west = 100 and cells of 10, x = 125 gives column 2. A point on the line between two
        // cells belongs to the eastern or northern one, so the DEM's west and south edges count as
        // inside and its east and north edges as outside.
        const double col = std::floor((source.x - place.west) / place.cell_size);
        const double row_from_south = std::floor((source.y - place.south) / place.cell_size);
        // Compared while still doubles: a far-off coordinate may not fit an integer, and
        // converting it would be undefined.
        if (!(col >= 0 && col < g.ncols && row_from_south >= 0 && row_from_south < g.nrows))
            throw std::invalid_argument(key + ": x " + shortest_text(source.x) + ", y " +
                                        shortest_text(source.y) + " lies outside the DEM");
        // Rows are stored from the north and the coordinate counts from the south, so the row is
        // flipped: with 5 rows, the southernmost is row 4. The 64-bit arithmetic keeps the product
        // from overflowing on large grids.
        const int64_t cell =
            (int64_t{g.nrows} - 1 - static_cast<int64_t>(row_from_south)) * g.ncols +
            static_cast<int64_t>(col);
        if (!g.domain[static_cast<std::size_t>(cell)])
            throw std::invalid_argument(key + ": x " + shortest_text(source.x) + ", y " +
                                        shortest_text(source.y) +
                                        " lies on a NODATA cell of the DEM");
        // Entries keep the order of the settings, and two sources in the same cell stay two
        // entries.
        inputs.sources.push_back({cell, source.discharge_m3s});
    }
    return inputs;
}

}  // namespace inundra
