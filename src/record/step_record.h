// The flood maps and gauge depths of a run, kept after every step by whichever backend steps
// (backend/cpu feeds it rows as its passes make them; backend/cuda keeps its own copy on the
// device and hands it over); the time loop drives its batches (run/flood_outputs.h).
#pragma once

#include <cstdint>
#include <vector>

#include "record/record_base.h"

namespace inundra {

class step_record : public record_base {
   public:
    // Gauge rows a batch holds at most: enough that batches of steps stay long, few enough that
    // the table is small.
    static constexpr int64_t most_batch_rows = 4096;

    // Allocates the maps; allocation_error naming them when they do not fit.
    step_record(const record_plan& plan, int32_t ncols, int32_t nrows);

    // Per cell over the steps so far, beside max_depth(): the first step that reached it, the
    // first step above the threshold and the steps above it; no_step where none. The step of
    // the maximum holds only where the cell has been above the threshold.
    std::vector<int32_t>& max_depth_step() { return max_depth_step_; }
    std::vector<int32_t>& arrival_step() { return arrival_step_; }
    std::vector<int32_t>& wet_steps() { return wet_steps_; }

    // The most steps a batch may take, so that its gauge rows fit.
    int64_t most_steps_per_batch() const;
    // Before a batch of `steps` steps after `steps_done`: every gauge row of it reads +0.0
    // until a backend gives it the depth, as a cell no step reaches stays +0.0.
    void begin_batch(int64_t steps_done, int64_t steps);
    int64_t batch_steps_done() const { return batch_steps_done_; }
    int64_t batch_steps() const { return batch_steps_; }
    // The rows of the batch's gauge table, gauges().size() depths each; the step of row k is
    // batch_row_step(k) (from 1).
    int64_t batch_rows() const { return batch_rows_; }
    float* gauge_values() { return gauge_values_.data(); }
    const float* gauge_values() const { return gauge_values_.data(); }
    int64_t batch_row_step(int64_t row) const;
    // The row of the batch's table that step `step` (from 1) fills, or -1.
    int64_t batch_row_of_step(int64_t step) const;

    // Row `row` of the grid after step `step` (from 1), columns [col_begin, col_begin + count),
    // for its gauges: the maps are kept by the backends themselves (record/pass_maps.h). Rows
    // go in from several threads at once, each row of a step once.
    void record_gauges(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                       int32_t count);
    // Whether row `row` holds a gauge.
    bool has_gauge_in_row(int32_t row) const { return gauge_rows_.any_in(row); }

   private:
    std::vector<int32_t> max_depth_step_;
    std::vector<int32_t> arrival_step_;
    std::vector<int32_t> wet_steps_;
    std::vector<float> gauge_values_;
    int64_t batch_steps_done_ = 0;
    int64_t batch_steps_ = 0;
    int64_t batch_first_slot_ = 0;
    int64_t batch_rows_ = 0;
};

}  // namespace inundra
