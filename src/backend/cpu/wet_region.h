// Where a CPU step has work to do. A cell whose depth and neighbours are all +0.0 stays +0.0
// under the rule (its sum is +0.0 and so is every later term), so a step can change a cell only
// next to one that is not +0.0, and k steps only within k cells of such a cell. Runs start dry
// but for one cell, so the region that holds water is a small part of large grids.
#pragma once

#include <cstdint>

#include "grid/cell_box.h"

namespace inundra {

// Whether dry cells stay +0.0 with these step values: not when the Laplacian's division is
// 0 / 0 or a NaN, or the rate is not finite (0 x infinity).
bool dry_cells_stay_dry(float dt, float dx);

// The box grown by `by` cells on every side, within an ncols x nrows grid.
cell_box grown(const cell_box& box, int32_t by, int32_t ncols, int32_t nrows);

// The smallest box that holds every cell of `within` whose bits are not those of +0.0 (so
// -0.0 and NaN count as water); empty when there is none. Rows lie `stride` floats apart.
cell_box occupied_box(const float* h, int64_t stride, const cell_box& within);

}  // namespace inundra
