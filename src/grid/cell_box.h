// A rectangle of a grid's cells: the part of the depth grid that may hold water, which the
// steps and the writer both use to leave the dry rest alone.
#pragma once

#include <cstdint>

namespace inundra {

// Rows [row_begin, row_end) and columns [col_begin, col_end) of a grid.
struct cell_box {
    int32_t row_begin = 0;
    int32_t row_end = 0;
    int32_t col_begin = 0;
    int32_t col_end = 0;

    bool empty() const { return row_begin >= row_end || col_begin >= col_end; }
    int32_t rows() const { return row_end - row_begin; }
    int32_t cols() const { return col_end - col_begin; }
    // Spelt out: the CUDA files, which see this header, are C++17.
    bool operator==(const cell_box& other) const {
        return row_begin == other.row_begin && row_end == other.row_end &&
               col_begin == other.col_begin && col_end == other.col_end;
    }
};

// Every cell of an ncols x nrows grid.
inline cell_box whole_grid(int32_t ncols, int32_t nrows) { return {0, nrows, 0, ncols}; }

// Sets to +0.0 every cell of `dirty` that lies outside `keep`. Rows lie `stride` floats apart.
void clear_outside(float* h, int64_t stride, const cell_box& dirty, const cell_box& keep);

// Copies the cells of `box` from `from` to `to`, grids whose rows lie `stride` floats apart.
void copy_cells(const float* from, float* to, int64_t stride, const cell_box& box);

}  // namespace inundra
