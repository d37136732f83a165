// How a run writes its grids: with the fixed header, or with the DEM's georeference lines and
// its projection file beside each grid, so that GIS tools place them where the DEM lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/grid.h"

namespace inundra {

class grid_output {
   public:
    // The fixed header that output grids have always had.
    grid_output(int32_t ncols, int32_t nrows);
    // The DEM's georeference lines, and its projection text when it has a .prj file.
    grid_output(int32_t ncols, int32_t nrows, std::vector<header_line> georeference,
                std::optional<std::string> projection);

    int32_t ncols() const { return ncols_; }
    int32_t nrows() const { return nrows_; }

    // Writes `values` to `asc_path` and, with a projection, "<name>.prj" beside it.
    void write(const float* values, const std::string& asc_path) const;

   private:
    int32_t ncols_;
    int32_t nrows_;
    std::optional<std::vector<header_line>> georeference_;
    std::optional<std::string> projection_;
};

// The output a case asks for. With keep_georeference, the DEM must have its corner or centre
// lines and a cell size (std::invalid_argument naming the DEM otherwise), and dem.prj beside
// it, when there is one, is read now, before anything is written.
grid_output output_for_case(bool keep_georeference, const grid& dem, const std::string& dem_path);

}  // namespace inundra
