#include "backend/cpu/wet_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rule/diffusion_rule.h"

namespace inundra {
namespace {

bool is_positive_zero(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0;
}

void clear_cells(float* h, int64_t stride, int32_t row_begin, int32_t row_end, int32_t col_begin,
                 int32_t col_end) {
    if (row_begin >= row_end || col_begin >= col_end) return;
    for (int64_t j = row_begin; j < row_end; ++j)
        std::fill(h + j * stride + col_begin, h + j * stride + col_end, 0.0f);
}

}  // namespace

bool dry_cells_stay_dry(float dt, float dx) {
    const float rate = dt * diffusion_coefficient;
    const float area = dx * dx;
    return std::isfinite(rate) && area != 0.0f && !std::isnan(area);
}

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

}  // namespace inundra
