// How a run writes its grids: with the fixed header, or with the DEM's georeference lines and
// its projection file beside each grid, so that GIS tools place them where the DEM lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/asc_header.h"
#include "grid/asc_writer.h"
#include "run/output_folder.h"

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

    // Writes the grid as `name` ("h_0.asc") in the output folder and, with a projection, the
    // .prj of the same name beside it.
    void write(const grid_window& grid, const output_folder& output, const std::string& name);

   private:
    int32_t ncols_;
    int32_t nrows_;
    asc_grid_writer writer_;
    std::optional<std::vector<header_line>> georeference_;
    std::optional<std::string> projection_;
};

// The output a case asks for. With keep_georeference, the DEM must have its corner or centre
// lines and a cell size (std::invalid_argument naming the DEM otherwise), and dem.prj beside
// it, when there is one, is read now, before anything is written.
grid_output output_for_case(bool keep_georeference, const asc_header& dem,
                            const std::string& dem_path);

}  // namespace inundra
