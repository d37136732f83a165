#include "backend/cpu/wet_region.h"

#include <algorithm>
#include <new>
#include <vector>

#include "numeric/float_bits.h"
#include "parallel/parallel_tasks.h"

namespace inundra {
namespace {

bool is_positive_zero(float value) { return bits_of(value) == 0; }

// Cells a worker searches at least: a fraction of the steps of a pass over them, against the
// few microseconds it costs to take a thread in.
constexpr int64_t cells_searched_per_worker = 256 * 1024;

cell_box occupied_rows_box(const float* h, int64_t stride, const cell_box& within);

}  // namespace

cell_box grown(const cell_box& box, int32_t by, int32_t ncols, int32_t nrows) {
    if (box.empty()) return box;
    return {std::max(0, box.row_begin - by),
            static_cast<int32_t>(std::min<int64_t>(nrows, int64_t{box.row_end} + by)),
            std::max(0, box.col_begin - by),
            static_cast<int32_t>(std::min<int64_t>(ncols, int64_t{box.col_end} + by))};
}

cell_box occupied_box(const float* h, int64_t stride, const cell_box& within) {
    if (within.empty()) return {};
    // Searched after every pass: on one thread it took a quarter of the time of passes that
    // took eight.
    const int32_t workers =
        std::min(within.rows(),
                 workers_for(int64_t{within.rows()} * within.cols(), cells_searched_per_worker));
    std::vector<cell_box> found;
    try {
        found.resize(static_cast<std::size_t>(workers));
    } catch (const std::bad_alloc&) {
        return occupied_rows_box(h, stride, within);
    }
    const int32_t band_rows = (within.rows() + workers - 1) / workers;
    run_parallel(workers, workers, [&](int32_t band, int32_t) {
        cell_box rows = within;
        rows.row_begin = within.row_begin + band * band_rows;
        rows.row_end = std::min(within.row_end, rows.row_begin + band_rows);
        if (rows.row_begin < rows.row_end) found[band] = occupied_rows_box(h, stride, rows);
    });
    cell_box box;
    for (const cell_box& part : found) {
        if (part.empty()) continue;
        if (box.empty()) {
            box = part;
            continue;
        }
        box = {std::min(box.row_begin, part.row_begin), std::max(box.row_end, part.row_end),
               std::min(box.col_begin, part.col_begin), std::max(box.col_end, part.col_end)};
    }
    return box;
}

namespace {

cell_box occupied_rows_box(const float* h, int64_t stride, const cell_box& within) {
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

}  // namespace
}  // namespace inundra
