// How a run writes its grids: with the fixed header, or with the DEM's georeference and its
// projection file beside each grid, so that GIS tools place them where the DEM lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/asc_header.h"
#include "grid/asc_writer.h"
#include "grid/georeference.h"
#include "run/output_folder.h"

namespace inundra {

// Written for the DEM's NODATA_value where a depth could take that value.
inline const std::string nodata_no_depth_takes = "-9999";

class grid_output {
   public:
    // The fixed header that output grids have always had.
    grid_output(int32_t ncols, int32_t nrows);
    // The DEM's georeference, with a NODATA_value no depth can take.
    grid_output(int32_t ncols, int32_t nrows, const georeference& dem);

    int32_t ncols() const { return ncols_; }
    int32_t nrows() const { return nrows_; }

    // Writes the grid as `name` ("h_0.asc") in the output folder and, with a projection, the
    // .prj of the same name beside it.
    void write(const grid_window& grid, const output_folder& output, const std::string& name);

   private:
    int32_t ncols_;
    int32_t nrows_;
    asc_grid_writer writer_;
    std::optional<std::vector<header_line>> header_lines_;
    std::optional<std::string> projection_;
};

// Whether a depth of this run could equal `value`: depths start at 0 or the seed's 10 and
// diffusion keeps every one of them within that range.
bool a_depth_could_be(double value);

// The output a case asks for: with keep_georeference, the DEM's georeference, read and checked
// now (its .prj too), before anything is written.
grid_output output_for_case(bool keep_georeference, const asc_header& dem,
                            const std::string& dem_path);

}  // namespace inundra
