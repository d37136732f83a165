// The boxes of cells the inertial model's passes walk: water moves at most one cell a step
// (the time step keeps the Courant number below 1, and a face between two dry cells carries
// nothing), so a step changes only cells within one of those that held or gained water. Plain
// C++, shared by the CPU and CUDA backends.
#pragma once

#include <algorithm>

#include "grid/cell_box.h"

namespace inundra {

inline cell_box box_union(const cell_box& a, const cell_box& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.row_begin, b.row_begin), std::max(a.row_end, b.row_end),
            std::min(a.col_begin, b.col_begin), std::max(a.col_end, b.col_end)};
}

// The box and the cells next to it, within the grid.
inline cell_box grown_by_one(const cell_box& box, int32_t ncols, int32_t nrows) {
    if (box.empty()) return box;
    return {std::max(box.row_begin - 1, 0), std::min(box.row_end + 1, nrows),
            std::max(box.col_begin - 1, 0), std::min(box.col_end + 1, ncols)};
}

}  // namespace inundra
