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

// The smallest box that holds every cell of `within` whose bits are not those of +0.0 (so
// -0.0 and NaN count as water); empty when there is none. Rows lie `stride` floats apart.
cell_box occupied_box(const float* h, int64_t stride, const cell_box& within);

}  // namespace inundra
