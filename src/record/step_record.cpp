/*
 * Keeps the per-step side of a run's record: it allocates the step maps and places gauge depths in
 * a table reused by each batch. begin_batch fixes the first slot and row count and zeroes those
 * rows; record_gauges then turns a step into a row relative to that slot. So begin_batch must come
 * before a batch's rows, and those rows must belong to that batch.
 */
#include "record/step_record.h"

#include <algorithm>

#include "backend/grid_memory.h"
#include "record/record_cell.h"

namespace inundra {

step_record::step_record(const record_plan& plan, int32_t ncols, int32_t nrows)
    : record_base(plan, ncols, nrows) {
    if (plan.maps) {
        max_depth_step_ = allocate_grid_of("the map max_depth_step", ncols, nrows, no_step);
        arrival_step_ = allocate_grid_of("the map arrival_step", ncols, nrows, no_step);
        wet_steps_ = allocate_grid_of("the map wet_steps", ncols, nrows, int32_t{0});
    }
    gauge_values_ = gauge_table(most_batch_rows);
}

int64_t step_record::most_steps_per_batch() const {
    if (gauges().empty()) return INT64_MAX;
    // Any run of this many consecutive steps holds exactly most_batch_rows multiples of the
    // interval, wherever it starts.
    return most_batch_rows * gauge_interval_;
}

void step_record::begin_batch(int64_t steps_done, int64_t steps) {
    // Step index i (from 0) fills a row when it is a multiple of the interval.
    batch_steps_done_ = steps_done;
    batch_steps_ = steps;
    // Rounds up to the first multiple not yet passed: with interval 10, 25 steps done and 20 to
    // take, the slot is 3 and the rows are 5 - 3 = 2, for steps 31 and 41.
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

void step_record::record_gauges(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                                int32_t count) {
    if (!gauge_rows_.any_in(row)) return;
    const int64_t table_row = batch_row_of_step(step);
    if (table_row < 0) return;
    gauge_rows_.take(row, col_begin, depths, count,
                     gauge_values_.data() + table_row * static_cast<int64_t>(gauges().size()));
}

}  // namespace inundra
