// The part of a depth grid that a writer looks at: the cells that may hold anything but +0.0,
// where the writers (asc_writer.h, flt_writer.h) find them; every other cell is +0.0.
#pragma once

#include <algorithm>
#include <cstdint>

#include "grid/cell_box.h"

namespace inundra {

// The cells of a grid that may hold anything but +0.0: those of `box`, cell (i, j) of the grid
// at cells[(j - box.row_begin) * stride + (i - box.col_begin)]; every other cell is +0.0.
struct grid_window {
    const float* cells;
    int64_t stride;
    cell_box box;
};

// The rows [begin, end) of an nrows-high grid that hold cells of `box`; both nrows when the box
// holds none, so that the rows before it are all the grid's.
struct row_span {
    int32_t begin;
    int32_t end;
};
inline row_span rows_of(const cell_box& box, int32_t nrows) {
    if (box.empty()) return {nrows, nrows};
    const int32_t begin = std::clamp(box.row_begin, 0, nrows);
    return {begin, std::clamp(box.row_end, begin, nrows)};
}

// The cells of `box` of an ncols-wide grid of `values`, every other cell +0.0.
inline grid_window window_of(const float* values, int32_t ncols, const cell_box& box) {
    return {values + int64_t{box.row_begin} * ncols + box.col_begin, ncols, box};
}

// A whole grid of ncols x nrows values.
inline grid_window whole_grid_window(const float* values, int32_t ncols, int32_t nrows) {
    return window_of(values, ncols, whole_grid(ncols, nrows));
}

}  // namespace inundra
