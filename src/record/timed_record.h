// The inertial model's flood maps and gauge depths, kept after every step by whichever backend
// steps (backend/cpu feeds it rows as its depth pass makes them; backend/cuda keeps its own copy
// on the device and hands it over); the time loop (run/inertial_time_loop.cpp) tells it when each
// step starts and ends. The diffusion model's counterpart, counted in steps, is step_record.h.
#pragma once

#include <cstdint>
#include <vector>

#include "record/record_base.h"
#include "record/step_record.h"
#ifdef INUNDRA_TEST_SEAMS
#include "record/widest_lanes.h"
#endif

namespace inundra {

class timed_record : public record_base {
   public:
    // Gauge rows the table holds before the time loop hands them on.
    static constexpr int64_t most_table_rows = step_record::most_batch_rows;

    // Allocates the maps and the table; allocation_error naming them when they do not fit.
    timed_record(const record_plan& plan, int32_t ncols, int32_t nrows);

    // Per cell over the steps so far, beside max_depth(): the end time of the first step that
    // reached it, the end time of the first step above the threshold (no_time where none) and
    // the seconds of the steps above it.
    std::vector<double>& max_depth_time() { return max_depth_time_; }
    std::vector<double>& arrival_time() { return arrival_time_; }
    std::vector<double>& wet_seconds() { return wet_seconds_; }

    // The step the backend takes next, `step` counted from 1, from `start_s` to `end_s` as the
    // time loop keeps time; a step whose index (from 0) is a multiple of the gauge interval
    // takes the table's next row, +0.0 until a backend gives it the depths. The table must not
    // be full.
    void begin_step(int64_t step, double start_s, double end_s);
    double end_s() const { return end_s_; }
    double seconds() const { return seconds_; }
    // The row of the table the step fills, or -1.
    int64_t table_row() const { return table_row_; }

    // The table: rows() rows of gauges().size() depths each, row k after step row_step(k),
    // which ends at row_time(k).
    int64_t rows() const { return static_cast<int64_t>(row_steps_.size()); }
    bool table_full() const { return rows() == most_table_rows; }
    float* gauge_values() { return gauge_values_.data(); }
    const float* gauge_values() const { return gauge_values_.data(); }
    int64_t row_step(int64_t row) const { return row_steps_[static_cast<std::size_t>(row)]; }
    double row_time(int64_t row) const { return row_times_[static_cast<std::size_t>(row)]; }
    // After the rows have been handed on: the next step's row is the first.
    void clear_table();

    // Whether record_row keeps anything of row `row`.
    bool keeps_row(int32_t row) const {
        return has_maps() || (table_row_ >= 0 && gauge_rows_.any_in(row));
    }
    // Row `row` of the grid after the step begun last, columns [col_begin, col_begin + count);
    // every other cell of the row is +0.0. Rows go in from several threads at once, each row of
    // a step once.
    void record_row(int32_t row, int32_t col_begin, const float* depths, int32_t count);

   private:
    std::vector<double> max_depth_time_;
    std::vector<double> arrival_time_;
    std::vector<double> wet_seconds_;
    std::vector<float> gauge_values_;
    std::vector<int64_t> row_steps_;
    std::vector<double> row_times_;
    double end_s_ = 0.0;
    double seconds_ = 0.0;
    int64_t table_row_ = -1;
};

#ifdef INUNDRA_TEST_SEAMS
namespace test_seams {
// record_row's loop over `count` cells of the maps, as `copy`'s copy (record/widest_lanes.h).
void record_timed_cells(lanes copy, const float* depths, int32_t count, double end_s,
                        double seconds, float threshold, float* max_depth, double* max_depth_time,
                        double* arrival_time, double* wet_seconds);
}  // namespace test_seams
#endif

}  // namespace inundra
