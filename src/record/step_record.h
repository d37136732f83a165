// The flood maps and gauge depths of a run, kept after every step by whichever backend steps
// (backend/cpu feeds it rows as its passes make them; backend/cuda keeps its own copy on the
// device and hands it over); the time loop drives its batches (run/flood_outputs.h).
#pragma once

#include <cstdint>
#include <vector>

#include "record/record_base.h"

namespace inundra {

// Columns [begin, end) of a row.
struct column_span {
    int32_t begin = 0;
    int32_t end = 0;
};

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

    // Whether record_row keeps anything of row `row`: for the backends that would call it for
    // every row of every step.
    bool keeps_row(int32_t row) const { return has_maps() || gauge_rows_.any_in(row); }

    // Row `row` of the grid after step `step` (from 1), columns [col_begin, col_begin + count);
    // every other cell of the row is +0.0. Rows go in from several threads at once, each row
    // of a step once.
    void record_row(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                    int32_t count) {
        record_row(step, row, col_begin, depths, count, {});
    }

    // The gauges of record_row alone, for a backend that keeps the maps otherwise
    // (record/pass_maps.h).
    void record_gauges(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                       int32_t count);
    // Whether row `row` holds a gauge.
    bool has_gauge_in_row(int32_t row) const { return gauge_rows_.any_in(row); }

    // Where a backend that takes several steps of a row in a row (the CPU's passes) keeps the
    // maxima of the row's cells over those steps, `count` floats for this row alone, so that
    // max_depth is read and written once for them all: the first of the steps starts them
    // from its depths, the last folds them into max_depth.
    struct row_maxima {
        float* maxima = nullptr;
        bool first = true;
        bool last = true;
    };
    void record_row(int64_t step, int32_t row, int32_t col_begin, const float* depths,
                    int32_t count, const row_maxima& pass);

   private:
    std::vector<int32_t> max_depth_step_;
    std::vector<int32_t> arrival_step_;
    std::vector<int32_t> wet_steps_;
    // Per row, the columns from the first to the last cell ever above the threshold: the CPU
    // keeps the step counts of these alone (step_record.cpp says why that is exact).
    std::vector<column_span> ever_wet_;
    std::vector<float> gauge_values_;
    int64_t batch_steps_done_ = 0;
    int64_t batch_steps_ = 0;
    int64_t batch_first_slot_ = 0;
    int64_t batch_rows_ = 0;
};

}  // namespace inundra
