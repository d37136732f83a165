#include "run/grid_output.h"

#include "run/seed.h"

namespace inundra {

grid_output::grid_output(int32_t ncols, int32_t nrows)
    : ncols_(ncols), nrows_(nrows), writer_(ncols, nrows) {}

grid_output::grid_output(int32_t ncols, int32_t nrows, const georeference& dem)
    : ncols_(ncols), nrows_(nrows), writer_(ncols, nrows), projection_(dem.projection) {
    const std::optional<double> nodata = dem.nodata();
    const bool clashes = nodata && a_depth_could_be(*nodata);
    header_lines_ = dem.header_lines(clashes ? std::optional(nodata_no_depth_takes) : std::nullopt);
}

void grid_output::write(const grid_window& grid, const output_folder& output,
                        const std::string& name) {
    writer_.write(grid, output.for_writing("grid file", name), name,
                  header_lines_ ? &*header_lines_ : nullptr);
    if (projection_) {
        write_projection(*projection_,
                         output.for_writing("projection file", projection_name_beside(name)), name);
    }
}

bool a_depth_could_be(double value) { return value >= 0.0 && value <= seed_depth; }

grid_output output_for_case(bool keep_georeference, const asc_header& dem,
                            const std::string& dem_path) {
    if (!keep_georeference) return grid_output(dem.ncols, dem.nrows);
    return grid_output(dem.ncols, dem.nrows, read_georeference(dem, dem_path));
}

}  // namespace inundra
