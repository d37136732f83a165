#include "backend/cpu/wet_region.h"

#include <algorithm>
#include <cstdint>

#include "numeric/float_bits.h"

namespace inundra {
namespace {

// Cells looked at together: a cache line of depths.
constexpr int32_t line_cells = 16;

bool is_positive_zero(float value) { return bits_of(value) == 0; }

// Whether the line_cells cells from `cells` on are all +0.0: their bits gathered by OR, which
// the compiler makes whole vectors, and tested once.
bool line_is_dry(const float* cells) {
    uint32_t any = 0;
    for (int32_t k = 0; k < line_cells; ++k) any |= bits_of(cells[k]);
    return any == 0;
}

// The first of cells [0, end) that is not +0.0, or end.
int32_t first_water(const float* cells, int32_t end) {
    int32_t i = 0;
    while (i + line_cells <= end && line_is_dry(cells + i)) i += line_cells;
    while (i < end && is_positive_zero(cells[i])) ++i;
    return i;
}

// Whether any of cells [0, end) is not +0.0, searched a line at a time from the middle out:
// a round wet region's rows hold water in the middle, whatever their dry ends.
bool any_water(const float* cells, int32_t end) {
    const int32_t lines = end / line_cells;
    for (int32_t k = 0; k < lines; ++k) {
        const int32_t line = lines / 2 + (k % 2 == 0 ? k / 2 : -(k + 1) / 2);
        if (!line_is_dry(cells + line * line_cells)) return true;
    }
    return first_water(cells + lines * line_cells, end - lines * line_cells) <
           end - lines * line_cells;
}

// One past the last of cells [begin, end) that is not +0.0, or begin.
int32_t end_of_water(const float* cells, int32_t begin, int32_t end) {
    while (end - line_cells >= begin && line_is_dry(cells + end - line_cells)) end -= line_cells;
    while (end > begin && is_positive_zero(cells[end - 1])) --end;
    return end;
}

}  // namespace

cell_box grown(const cell_box& box, int32_t by, int32_t ncols, int32_t nrows) {
    if (box.empty()) return box;
    return {std::max(0, box.row_begin - by),
            static_cast<int32_t>(std::min<int64_t>(nrows, int64_t{box.row_end} + by)),
            std::max(0, box.col_begin - by),
            static_cast<int32_t>(std::min<int64_t>(ncols, int64_t{box.col_end} + by))};
}

cell_box with_water_of_row(const cell_box& box, int32_t row, int32_t col_begin, const float* depths,
                           int32_t nx) {
    if (box.empty()) {
        const int32_t first = first_water(depths, nx);
        if (first == nx) return box;
        return {row, row + 1, col_begin + first, col_begin + end_of_water(depths, first, nx)};
    }
    // Only the cells outside the box's columns can widen it: a search of every wet row from
    // both ends costs as much again as the cells of the dry corners of a round region.
    const int32_t left = std::clamp(box.col_begin - col_begin, 0, nx);
    const int32_t right = std::clamp(box.col_end - col_begin, left, nx);
    const int32_t first = first_water(depths, left);
    const int32_t end = end_of_water(depths, right, nx);
    const bool within_rows = row >= box.row_begin && row < box.row_end;
    if (first == left && end == right && (within_rows || !any_water(depths + left, right - left)))
        return box;
    cell_box found = box;
    if (first < left) found.col_begin = col_begin + first;
    if (end > right) found.col_end = col_begin + end;
    found.row_begin = std::min(found.row_begin, row);
    found.row_end = std::max(found.row_end, row + 1);
    return found;
}

cell_box bounding_box(const cell_box& a, const cell_box& b) {
    return {std::min(a.row_begin, b.row_begin), std::max(a.row_end, b.row_end),
            std::min(a.col_begin, b.col_begin), std::max(a.col_end, b.col_end)};
}

cell_box occupied_box(const float* h, int64_t stride, const cell_box& within) {
    cell_box box;
    for (int32_t j = within.row_begin; j < within.row_end && !within.empty(); ++j)
        box = with_water_of_row(box, j, within.col_begin, h + j * stride + within.col_begin,
                                within.cols());
    return box;
}

}  // namespace inundra
