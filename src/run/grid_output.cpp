#include "run/grid_output.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/files.h"

namespace inundra {
namespace {

bool has_keyword(const std::vector<header_line>& lines, std::initializer_list<const char*> names) {
    return std::any_of(lines.begin(), lines.end(), [&](const header_line& line) {
        const std::string keyword = keyword_in_lower_case(line.keyword);
        return std::any_of(names.begin(), names.end(),
                           [&](const char* name) { return keyword == name; });
    });
}

// "dem.asc" -> "dem.prj"; the case's grids all end in ".asc".
std::string projection_path_beside(const std::string& asc_path) {
    const std::size_t dot = asc_path.rfind('.');
    const std::size_t slash = asc_path.rfind('/');
    const bool has_suffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_suffix ? asc_path.substr(0, dot) : asc_path) + ".prj";
}

}  // namespace

grid_output::grid_output(int32_t ncols, int32_t nrows)
    : ncols_(ncols), nrows_(nrows), writer_(ncols, nrows) {}

grid_output::grid_output(int32_t ncols, int32_t nrows, std::vector<header_line> georeference,
                         std::optional<std::string> projection)
    : ncols_(ncols),
      nrows_(nrows),
      writer_(ncols, nrows),
      georeference_(std::move(georeference)),
      projection_(std::move(projection)) {}

void grid_output::write(const grid_window& grid, const output_folder& output,
                        const std::string& name) {
    writer_.write(grid, output.for_writing("grid file", name), name,
                  georeference_ ? &*georeference_ : nullptr);
    if (projection_) {
        const std::string prj_name = projection_path_beside(name);
        platform::replacement_file file(output.for_writing("projection file", prj_name), prj_name,
                                        "projection file");
        file.write(*projection_);
        file.commit();
    }
}

grid_output output_for_case(bool keep_georeference, const asc_header& dem,
                            const std::string& dem_path) {
    if (!keep_georeference) return grid_output(dem.ncols, dem.nrows);
    const auto& lines = dem.georeference;
    if (!has_keyword(lines, {"xllcorner", "xllcenter"}) ||
        !has_keyword(lines, {"yllcorner", "yllcenter"}) ||
        !(has_keyword(lines, {"cellsize"}) || has_keyword(lines, {"dx"}))) {
        throw std::invalid_argument(
            dem_path +
            ": keep_georeference needs the grid's xllcorner or xllcenter, yllcorner or "
            "yllcenter and cellsize lines, and this header has not all of them");
    }
    const std::string prj_path = projection_path_beside(dem_path);
    std::optional<std::string> projection;
    if (platform::path_exists(prj_path)) {
        std::string text, reason;
        if (!platform::read_file(prj_path, text, reason))
            throw std::runtime_error("cannot read projection file '" + prj_path + "': " + reason);
        projection = std::move(text);
    }
    return grid_output(dem.ncols, dem.nrows, lines, std::move(projection));
}

}  // namespace inundra
