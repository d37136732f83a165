#include "backend/cpu/wet_region.h"

#include <algorithm>

#include "numeric/float_bits.h"

namespace inundra {
namespace {

bool is_positive_zero(float value) { return bits_of(value) == 0; }

}  // namespace

cell_box grown(const cell_box& box, int32_t by, int32_t ncols, int32_t nrows) {
    if (box.empty()) return box;
    return {std::max(0, box.row_begin - by),
            static_cast<int32_t>(std::min<int64_t>(nrows, int64_t{box.row_end} + by)),
            std::max(0, box.col_begin - by),
            static_cast<int32_t>(std::min<int64_t>(ncols, int64_t{box.col_end} + by))};
}

cell_box occupied_box(const float* h, int64_t stride, const cell_box& within) {
    auto row_is_dry = [&](int32_t j) {
        const float* row = h + j * stride;
        return std::all_of(row + within.col_begin, row + within.col_end, is_positive_zero);
    };
    cell_box box = within;
    while (box.row_begin < box.row_end && row_is_dry(box.row_begin)) ++box.row_begin;
    if (box.row_begin == box.row_end) return {};
    while (row_is_dry(box.row_end - 1)) --box.row_end;
    // Each row is searched from either end only up to the columns already known to be wet.
    box.col_begin = within.col_end;
    box.col_end = within.col_begin;
    for (int32_t j = box.row_begin; j < box.row_end; ++j) {
        const float* row = h + j * stride;
        for (int32_t i = within.col_begin; i < box.col_begin; ++i) {
            if (!is_positive_zero(row[i])) {
                box.col_begin = i;
                break;
            }
        }
        for (int32_t i = within.col_end; i > std::max(box.col_end, box.col_begin); --i) {
            if (!is_positive_zero(row[i - 1])) {
                box.col_end = i;
                break;
            }
        }
    }
    return box;
}

}  // namespace inundra
