#include "record/step_record.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "backend/grid_memory.h"
#include "record/record_cell.h"
#include "record/widest_lanes.h"

namespace inundra {
namespace {

struct map_row {
    float* max_depth;
    float* dry_max;  // where the maxima of the cells never wet go: max_depth, or a pass's own
    int32_t* max_depth_step;
    int32_t* arrival_step;
    int32_t* wet_steps;
};

// Through values, so that every cell is stored whatever changed: stores made only on a
// condition would keep the loop from being vectorised.
INUNDRA_INLINED void record_cells_loop(const float* __restrict depths, int32_t begin, int32_t end,
                                       int32_t step, float threshold, const map_row& maps) {
    float* __restrict max_depth = maps.max_depth;
    int32_t* __restrict max_depth_step = maps.max_depth_step;
    int32_t* __restrict arrival_step = maps.arrival_step;
    int32_t* __restrict wet_steps = maps.wet_steps;
    for (int32_t i = begin; i < end; ++i) {
        float deepest = max_depth[i];
        int32_t deepest_step = max_depth_step[i], arrival = arrival_step[i], wet = wet_steps[i];
        record_cell(depths[i], step, threshold, deepest, deepest_step, arrival, wet);
        max_depth[i] = deepest;
        max_depth_step[i] = deepest_step;
        arrival_step[i] = arrival;
        wet_steps[i] = wet;
    }
}

// Cells taken together outside a row's wet span: a few vector widths.
constexpr int32_t max_block = 16;

// The maxima of `count` cells, and whether one of them is above the threshold.
INUNDRA_INLINED bool part_block_maxima(const float* depths, float* max_depth, int32_t count,
                                       float threshold) {
    int32_t any = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float deepest = max_depth[i];
        max_depth[i] = depths[i] > deepest ? depths[i] : deepest;
        any |= depths[i] > threshold ? 1 : 0;
    }
    return any != 0;
}

#if defined(__GNUC__)
// A block as one vector of the compiler's own (as wide as the instruction set allows, in
// pieces where it is narrower): left to itself it keeps these loops scalar.
typedef float block_floats __attribute__((vector_size(4 * max_block)));
typedef int32_t block_ints __attribute__((vector_size(4 * max_block)));
typedef int32_t half_ints __attribute__((vector_size(2 * max_block)));
typedef int32_t quarter_ints __attribute__((vector_size(max_block)));

// Whether a lane of a comparison's result is set, folded in halves while they are vectors.
INUNDRA_INLINED bool any_lane(const block_ints& lanes) {
    half_ints low, high;
    std::memcpy(&low, &lanes, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&lanes) + sizeof low, sizeof high);
    const half_ints half = low | high;
    quarter_ints low_quarter, high_quarter;
    std::memcpy(&low_quarter, &half, sizeof low_quarter);
    std::memcpy(&high_quarter, reinterpret_cast<const char*>(&half) + sizeof low_quarter,
                sizeof high_quarter);
    const quarter_ints quarter = low_quarter | high_quarter;
    uint64_t words[2];
    std::memcpy(words, &quarter, sizeof words);
    return (words[0] | words[1]) != 0;
}

// The maxima of a whole block; its lanes above the threshold set in `wet` (a reference: a
// vector returned by value would take another calling convention on each instruction set).
INUNDRA_INLINED void block_maxima(const float* depths, float* max_depth, float threshold,
                                  block_ints& wet) {
    block_floats depth, deepest;
    std::memcpy(&depth, depths, sizeof depth);
    std::memcpy(&deepest, max_depth, sizeof deepest);
    deepest = depth > deepest ? depth : deepest;
    std::memcpy(max_depth, &deepest, sizeof deepest);
    wet |= depth > threshold;
}

// The maxima of the whole blocks of cells [begin, end), and whether one is above the threshold:
// the lanes are gathered over the blocks and looked at once, as cells seldom become wet.
INUNDRA_INLINED bool whole_block_maxima(const float* depths, float* max_depth, int32_t begin,
                                        int32_t end, float threshold) {
    block_ints wet{};
    for (int32_t block = begin; block < end; block += max_block)
        block_maxima(depths + block, max_depth + block, threshold, wet);
    return any_lane(wet);
}
#else
INUNDRA_INLINED bool whole_block_maxima(const float* depths, float* max_depth, int32_t begin,
                                        int32_t end, float threshold) {
    return part_block_maxima(depths + begin, max_depth + begin, end - begin, threshold);
}
#endif

// The maximum of cells [begin, end) that have never been above the threshold, in one pass that
// also finds those that are now. Such a cell's first step above the threshold is deeper than
// every step before it, so it is the step of its maximum too, whatever that map held: no map
// but max_depth changes for these cells until then, and then each is known without the last.
// Returns the span of the cells it found above the threshold, empty when none.
INUNDRA_INLINED column_span record_dry_cells(const float* __restrict depths, int32_t begin,
                                             int32_t end, int32_t step, float threshold,
                                             const map_row& maps) {
    column_span wet{end, begin};
    const auto newly_wet = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            if (!(depths[i] > threshold)) continue;
            maps.max_depth[i] = depths[i];
            maps.max_depth_step[i] = step;
            maps.arrival_step[i] = step;
            maps.wet_steps[i] = 1;
            wet.begin = std::min(wet.begin, i);
            wet.end = std::max(wet.end, i + 1);
        }
    };
    const int32_t blocks_end = begin + (end - begin) / max_block * max_block;
    bool any = whole_block_maxima(depths, maps.dry_max, begin, blocks_end, threshold);
    if (blocks_end < end)
        any |= part_block_maxima(depths + blocks_end, maps.dry_max + blocks_end, end - blocks_end,
                                 threshold);
    if (any) newly_wet(begin, end);
    return wet;
}

struct pass_flags {
    bool first, last;
};

// Only a row's span of cells that have been above the threshold is kept whole; the rest keep
// their maximum alone (record_dry_cells).
INUNDRA_INLINED void record_row_maps(const float* depths, int32_t count, int32_t col_begin,
                                     int32_t step, float threshold, const map_row& maps,
                                     column_span& ever_wet, const pass_flags& pass) {
    if (pass.first && maps.dry_max != maps.max_depth)
        std::memcpy(maps.dry_max, depths, static_cast<std::size_t>(count) * sizeof(float));
    int32_t begin = std::clamp(ever_wet.begin - col_begin, 0, count);
    int32_t end = std::clamp(ever_wet.end - col_begin, 0, count);
    if (begin >= end) begin = end = 0;
    record_cells_loop(depths, begin, end, step, threshold, maps);
    const column_span left = record_dry_cells(depths, 0, begin, step, threshold, maps);
    const column_span right = record_dry_cells(depths, end, count, step, threshold, maps);
    for (const column_span& found : {left, right}) {
        if (found.begin >= found.end) continue;
        const bool none_yet = ever_wet.begin >= ever_wet.end;
        ever_wet.begin =
            none_yet ? col_begin + found.begin : std::min(ever_wet.begin, col_begin + found.begin);
        ever_wet.end =
            none_yet ? col_begin + found.end : std::max(ever_wet.end, col_begin + found.end);
    }
    // Cells wet before take every step into max_depth itself, so a pass's own maxima only ever
    // add to it.
    if (pass.last && maps.dry_max != maps.max_depth) {
        float* __restrict max_depth = maps.max_depth;
        const float* __restrict maxima = maps.dry_max;
        for (int32_t i = 0; i < count; ++i)
            max_depth[i] = maxima[i] > max_depth[i] ? maxima[i] : max_depth[i];
    }
}

struct row_maps_loop {
    INUNDRA_INLINED static void run(const float* depths, int32_t count, int32_t col_begin,
                                    int32_t step, float threshold, const map_row& maps,
                                    column_span& ever_wet, const pass_flags& pass) {
        record_row_maps(depths, count, col_begin, step, threshold, maps, ever_wet, pass);
    }
};

}  // namespace

step_record::step_record(const record_plan& plan, int32_t ncols, int32_t nrows)
    : record_base(plan, ncols, nrows) {
    if (plan.maps) {
        max_depth_step_ = allocate_grid_of("the map max_depth_step", ncols, nrows, no_step);
        arrival_step_ = allocate_grid_of("the map arrival_step", ncols, nrows, no_step);
        wet_steps_ = allocate_grid_of("the map wet_steps", ncols, nrows, int32_t{0});
        ever_wet_.assign(static_cast<std::size_t>(nrows), column_span{});
    }
    gauge_values_.assign(static_cast<std::size_t>(most_batch_rows) * gauges().size(), 0.0f);
}

int64_t step_record::most_steps_per_batch() const {
    if (gauges().empty()) return INT64_MAX;
    return most_batch_rows * gauge_interval_;
}

void step_record::begin_batch(int64_t steps_done, int64_t steps) {
    // Step index i (from 0) fills a row when it is a multiple of the interval.
    batch_steps_done_ = steps_done;
    batch_steps_ = steps;
    batch_first_slot_ = (steps_done + gauge_interval_ - 1) / gauge_interval_;
    batch_rows_ = gauges().empty() ? 0
                                   : (steps_done + steps + gauge_interval_ - 1) / gauge_interval_ -
                                         batch_first_slot_;
    std::fill_n(gauge_values_.begin(), batch_rows_ * static_cast<int64_t>(gauges().size()), 0.0f);
}

int64_t step_record::batch_row_step(int64_t row) const {
    return (batch_first_slot_ + row) * gauge_interval_ + 1;
}

int64_t step_record::batch_row_of_step(int64_t step) const {
    const int64_t index = step - 1;
    if (index % gauge_interval_ != 0) return -1;
    return index / gauge_interval_ - batch_first_slot_;
}

void step_record::record_row(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                             int32_t count, const row_maxima& pass) {
    if (has_maps()) {
        const int64_t first = int64_t{row} * ncols_ + col_begin;
        float* max_depth = max_depth_.data() + first;
        run_on_widest_lanes<row_maps_loop>(
            depths, count, col_begin, static_cast<int32_t>(step), threshold_,
            map_row{max_depth, pass.maxima ? pass.maxima : max_depth,
                    max_depth_step_.data() + first, arrival_step_.data() + first,
                    wet_steps_.data() + first},
            ever_wet_[static_cast<std::size_t>(row)], pass_flags{pass.first, pass.last});
    }
    record_gauges(step, row, col_begin, depths, count);
}

void step_record::record_gauges(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                                int32_t count) {
    if (!gauge_rows_.any_in(row)) return;
    const int64_t table_row = batch_row_of_step(step);
    if (table_row < 0) return;
    gauge_rows_.take(row, col_begin, depths, count,
                     gauge_values_.data() + table_row * static_cast<int64_t>(gauges().size()));
}

}  // namespace inundra
