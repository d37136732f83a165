#include "grid/cell_box.h"

#include <algorithm>
#include <cstring>

namespace inundra {
namespace {

void clear_cells(float* h, int64_t stride, int32_t row_begin, int32_t row_end, int32_t col_begin,
                 int32_t col_end) {
    if (row_begin >= row_end || col_begin >= col_end) return;
    for (int64_t j = row_begin; j < row_end; ++j)
        std::fill(h + j * stride + col_begin, h + j * stride + col_end, 0.0f);
}

}  // namespace

void clear_outside(float* h, int64_t stride, const cell_box& dirty, const cell_box& keep) {
    if (dirty.empty()) return;
    if (keep.empty()) {
        clear_cells(h, stride, dirty.row_begin, dirty.row_end, dirty.col_begin, dirty.col_end);
        return;
    }
    // The rows above and below `keep`, then the parts left and right of it in its rows.
    clear_cells(h, stride, dirty.row_begin, std::min(dirty.row_end, keep.row_begin),
                dirty.col_begin, dirty.col_end);
    clear_cells(h, stride, std::max(dirty.row_begin, keep.row_end), dirty.row_end, dirty.col_begin,
                dirty.col_end);
    const int32_t middle_begin = std::max(dirty.row_begin, keep.row_begin);
    const int32_t middle_end = std::min(dirty.row_end, keep.row_end);
    clear_cells(h, stride, middle_begin, middle_end, dirty.col_begin,
                std::min(dirty.col_end, keep.col_begin));
    clear_cells(h, stride, middle_begin, middle_end, std::max(dirty.col_begin, keep.col_end),
                dirty.col_end);
}

void copy_cells(const float* from, float* to, int64_t stride, const cell_box& box) {
    if (box.empty()) return;
    for (int64_t j = box.row_begin; j < box.row_end; ++j) {
        std::memcpy(to + j * stride + box.col_begin, from + j * stride + box.col_begin,
                    static_cast<std::size_t>(box.cols()) * sizeof(float));
    }
}

}  // namespace inundra
