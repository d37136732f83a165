// Where a CPU step has work to do. A cell whose depth and neighbours are all +0.0 stays +0.0
// under the run's step (dry_cells_stay_dry, rule/diffusion_rule.h), so a step can change a cell
// only within neighbour_reach of one that is not +0.0. Runs start dry but for one cell, so the
// region that holds water is a small part of large grids.
#pragma once

#include <cstdint>

#include "grid/cell_box.h"

namespace inundra {

// The box grown by `by` cells on every side, within an ncols x nrows grid.
cell_box grown(const cell_box& box, int32_t by, int32_t ncols, int32_t nrows);

// The smallest box that holds both, neither empty.
cell_box bounding_box(const cell_box& a, const cell_box& b);

// The smallest box that holds every cell of `within` whose bits are not those of +0.0 (so
// -0.0 and NaN count as water); empty when there is none. Rows lie `stride` floats apart.
cell_box occupied_box(const float* h, int64_t stride, const cell_box& within);

// The smallest box that holds `box` and the cells of `row` (of nx depths, its first at column
// `col_begin`) that are not +0.0, as occupied_box counts them. Searched from either end of the
// row: a row just made, still in cache, costs the dry cells at its ends.
cell_box with_water_of_row(const cell_box& box, int32_t row, int32_t col_begin, const float* depths,
                           int32_t nx);

}  // namespace inundra
