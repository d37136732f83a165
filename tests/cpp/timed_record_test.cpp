#include "record/timed_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "numeric/float_bits.h"
#include "record/record_cell.h"

namespace inundra {
namespace {

// One cell's steps, their end times and depths, with what the maps hold after them, known by
// construction: wet (above 0.5) after the steps ending at 2.5, 3 and 4.25, of 1.5, 0.5 and
// 0.25 s; the deepest 0.7 first after the last; 0.6 twice keeps its first time.
TEST(TimedRecord, MapsKeepTheFirstTimesAndTheWetStepsSeconds) {
    timed_record record(record_plan{true, 0.5f, {}, 1}, 3, 1);
    const double ends[] = {1.0, 2.5, 3.0, 4.0, 4.25};
    const float depths[] = {0.2f, 0.6f, 0.6f, 0.4f, 0.7f};
    double start = 0.0;
    for (int k = 0; k < 5; ++k) {
        record.begin_step(k + 1, start, ends[k]);
        // The row's window is its middle cell: the others stay +0.0 and never change.
        record.record_row(0, 1, &depths[k], 1);
        start = ends[k];
    }
    EXPECT_EQ(record.max_depth(), (std::vector<float>{0.0f, 0.7f, 0.0f}));
    EXPECT_EQ(record.max_depth_time()[1], 4.25);
    EXPECT_EQ(record.arrival_time(), (std::vector<double>{no_time, 2.5, no_time}));
    EXPECT_EQ(record.wet_seconds(), (std::vector<double>{0.0, 2.25, 0.0}));
    EXPECT_EQ(record.max_depth_time()[0], no_time);
}

struct table_case {
    int64_t interval;
    int32_t steps;
    std::vector<int64_t> row_steps;
};

class TimedGaugeRows : public ::testing::TestWithParam<table_case> {};

// Rows fall on the steps whose index (from 0) is a multiple of the interval, each with the
// step's end time and the depths of its gauges' cells (+0.0 outside the rows' windows).
TEST_P(TimedGaugeRows, FallOnStepIndicesThatAreMultiplesOfTheInterval) {
    const table_case& c = GetParam();
    timed_record record(record_plan{false, 0.0f, {{0, 2}, {1, 0}, {1, 3}}, c.interval}, 4, 2);
    std::vector<int64_t> steps;
    for (int32_t step = 1; step <= c.steps; ++step) {
        record.begin_step(step, step - 1, step + 0.5);
        EXPECT_EQ(record.table_row() >= 0, record.keeps_row(0));
        const float north[] = {1.0f, float(step), 3.0f};  // columns 1 to 3
        const float south[] = {float(-step), 5.0f};       // columns 0 and 1
        if (record.keeps_row(0)) record.record_row(0, 1, north, 3);
        if (record.keeps_row(1)) record.record_row(1, 0, south, 2);
    }
    for (int64_t row = 0; row < record.rows(); ++row) {
        const int64_t step = record.row_step(row);
        steps.push_back(step);
        EXPECT_EQ(record.row_time(row), step + 0.5);
        const float* values = record.gauge_values() + row * 3;
        EXPECT_EQ(values[0], float(step));
        EXPECT_EQ(values[1], float(-step));
        EXPECT_EQ(bits_of(values[2]), 0u);
    }
    EXPECT_EQ(steps, c.row_steps);
    record.clear_table();
    EXPECT_EQ(record.rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TimedGaugeRows,
                         ::testing::Values(table_case{1, 3, {1, 2, 3}},
                                           table_case{3, 10, {1, 4, 7, 10}},
                                           table_case{4, 3, {1}}));

TEST(TimedRecord, TheTableIsFullAtItsRows) {
    timed_record record(record_plan{false, 0.0f, {{0, 0}}, 1}, 1, 1);
    for (int64_t step = 1; step <= timed_record::most_table_rows; ++step) {
        EXPECT_FALSE(record.table_full());
        record.begin_step(step, double(step - 1), double(step));
    }
    EXPECT_TRUE(record.table_full());
}

}  // namespace
}  // namespace inundra
