/*
 * Keeps flood maps and gauge depths for steps of varying length, stamped with times in seconds.
 * begin_step stores the step's end time, duration and table row, which record_row reads without
 * changing, so it must finish before threads feed that step's rows. Map cells go through a loop
 * run on the widest instruction set available, while gauge depths go into a table that clear_table
 * empties for reuse.
 */
#include "record/timed_record.h"

#include <algorithm>

#include "backend/grid_memory.h"
#include "record/record_cell.h"
#include "record/widest_lanes.h"

namespace inundra {
namespace {

// Each pointer is to the first cell of the span being recorded, not to the start of its map, so
// one index serves depths and maps alike.
struct timed_maps {
    float* max_depth;
    double* max_depth_time;
    double* arrival_time;
    double* wet_seconds;
};

struct timed_cells_loop {
    INUNDRA_INLINED static void run(const float* __restrict depths, int32_t count, double end_s,
                                    double seconds, float threshold, const timed_maps& maps) {
        // The local __restrict copies promise the compiler that the maps do not overlap, which
        // lets it vectorise the loop.
        float* __restrict max_depth = maps.max_depth;
        double* __restrict max_depth_time = maps.max_depth_time;
        double* __restrict arrival_time = maps.arrival_time;
        double* __restrict wet_seconds = maps.wet_seconds;
        for (int32_t i = 0; i < count; ++i)
            record_timed_cell(depths[i], end_s, seconds, threshold, max_depth[i], max_depth_time[i],
                              arrival_time[i], wet_seconds[i]);
    }
};

}  // namespace

#ifdef INUNDRA_TEST_SEAMS
void test_seams::record_timed_cells(lanes copy, const float* depths, int32_t count, double end_s,
                                    double seconds, float threshold, float* max_depth,
                                    double* max_depth_time, double* arrival_time,
                                    double* wet_seconds) {
    run_on_lanes<timed_cells_loop>(
        copy, depths, count, end_s, seconds, threshold,
        timed_maps{max_depth, max_depth_time, arrival_time, wet_seconds});
}
#endif

timed_record::timed_record(const record_plan& plan, int32_t ncols, int32_t nrows)
    : record_base(plan, ncols, nrows) {
    if (plan.maps) {
        max_depth_time_ = allocate_grid_of("the map max_depth_time", ncols, nrows, no_time);
        arrival_time_ = allocate_grid_of("the map arrival_time", ncols, nrows, no_time);
        wet_seconds_ = allocate_grid_of("the map wet_seconds", ncols, nrows, 0.0);
    }
    gauge_values_ = gauge_table(most_table_rows);
    row_steps_.reserve(static_cast<std::size_t>(most_table_rows));
    row_times_.reserve(static_cast<std::size_t>(most_table_rows));
}

void timed_record::begin_step(int64_t step, double start_s, double end_s) {
    end_s_ = end_s;
    seconds_ = end_s - start_s;
    table_row_ = -1;
    // With an interval of 10, steps 1, 11 and 21 take a row; between them table_row_ stays -1 and
    // record_row skips the gauges.
    if (gauges().empty() || (step - 1) % gauge_interval_ != 0) return;
    // Read before the push_back, which raises rows() by one.
    table_row_ = rows();
    row_steps_.push_back(step);
    row_times_.push_back(end_s);
    const std::size_t width = gauges().size();
    std::fill_n(gauge_values_.begin() + static_cast<std::ptrdiff_t>(table_row_ * width), width,
                0.0f);
}

// The depths can stay, as begin_step zeroes a row when it takes it.
void timed_record::clear_table() {
    row_steps_.clear();
    row_times_.clear();
}

void timed_record::record_row(int32_t row, int32_t col_begin, const float* depths, int32_t count) {
    if (has_maps()) {
        // Widened to 64 bits before multiplying: row 50000 of a grid 50000 columns wide starts at
        // cell 2.5 billion, beyond int32_t.
        const std::size_t first = static_cast<std::size_t>(int64_t{row} * ncols_ + col_begin);
        run_on_widest_lanes<timed_cells_loop>(
            depths, count, end_s_, seconds_, threshold_,
            timed_maps{max_depth_.data() + first, max_depth_time_.data() + first,
                       arrival_time_.data() + first, wet_seconds_.data() + first});
    }
    if (table_row_ < 0 || !gauge_rows_.any_in(row)) return;
    gauge_rows_.take(row, col_begin, depths, count,
                     gauge_values_.data() + table_row_ * static_cast<int64_t>(gauges().size()));
}

}  // namespace inundra
