/*
 * Checks that what is recorded during a run equals what plain reference steps give, whatever
 * batches, bands and workers the run is split into. A step_record is told of each batch before the
 * backend advances it; its gauge rows are read batch by batch, and its maps once the backend has
 * finished the record. A row watcher is also passed straight to the window stepper, to see that
 * rows arrive once each and with the right depths. The last test covers reading chosen cells from
 * the text of an ASCII grid.
 */
#include "record/step_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/depth_backend.h"
#include "expected_maps.h"
#include "numeric/float_bits.h"
#include "record/record_cell.h"
#include "reference_step.h"
#include "run/gauge_cells.h"

namespace inundra {
namespace {

using testing::cell_maps;
using testing::expect_maps;
using testing::record_every_cell;
using testing::reference_diffusion_step;

struct batch_case {
    // Steps already done before the batch, and the steps in it. With 5 done, a batch of 2 makes
    // steps 6 and 7.
    int64_t interval, steps_done, steps;
    std::vector<int64_t> row_steps;  // the steps (from 1) of the batch's gauge rows
};

class GaugeBatches : public ::testing::TestWithParam<batch_case> {};

// Steps are numbered from 1 but their indices from 0, so step s has a row when s - 1 is a multiple
// of the interval. With interval 3 and 1 step done, a batch of 3 makes steps 2, 3 and 4, with
// indices 1, 2 and 3, so its one row is step 4. A batch may have no row.
TEST_P(GaugeBatches, RowsFallOnStepIndicesThatAreMultiplesOfTheInterval) {
    const batch_case& c = GetParam();
    step_record record(record_plan{false, 0.0f, {{0, 0}}, c.interval}, 1, 1);
    record.begin_batch(c.steps_done, c.steps);
    std::vector<int64_t> steps;
    for (int64_t row = 0; row < record.batch_rows(); ++row) {
        steps.push_back(record.batch_row_step(row));
        // The two mappings must undo each other.
        EXPECT_EQ(record.batch_row_of_step(steps.back()), row);
    }
    EXPECT_EQ(steps, c.row_steps);
}

INSTANTIATE_TEST_SUITE_P(Table, GaugeBatches,
                         ::testing::Values(batch_case{1, 0, 3, {1, 2, 3}},
                                           batch_case{1, 5, 2, {6, 7}},
                                           batch_case{3, 0, 10, {1, 4, 7, 10}},
                                           batch_case{3, 1, 3, {4}}, batch_case{3, 2, 1, {}},
                                           batch_case{50, 0, 100, {1, 51}}));

// The CPU backend's passes feed the record every row of every step: the same maps and gauges
// as one reference step after another, each followed by record_cell on every cell.
struct backend_case {
    const char* name;
    int32_t ncols, nrows;
    std::vector<int64_t> wet_cells;  // each 1 m deep at first
};

class RecordingBackend : public ::testing::TestWithParam<backend_case> {};

TEST_P(RecordingBackend, RecordsWhatEveryStepGives) {
    const int32_t ncols = GetParam().ncols, nrows = GetParam().nrows;
    const float threshold = 0.001f;
    std::vector<float> h(static_cast<std::size_t>(ncols) * nrows, 0.0f);
    for (const int64_t cell : GetParam().wet_cells) h[static_cast<std::size_t>(cell)] = 1.0f;
    // The middle cell, the last column of the same row, and a corner.
    const std::vector<gauge_cell> gauges = {{nrows / 2, ncols / 2}, {nrows / 2, ncols - 1}, {0, 0}};
    // Interval 1 gives every step a gauge row, so row k of a batch is its step k + 1.
    step_record record(record_plan{true, threshold, gauges, 1}, ncols, nrows);
    std::unique_ptr<depth_backend> backend = make_cpu_backend(h, ncols, nrows, &record);

    std::vector<cell_maps> expected(h.size());
    std::vector<float> next(h.size());
    int64_t steps_done = 0;
    // Uneven batches, 25 steps in all, starting after 0, 1, 9 and 12 steps.
    for (const int64_t batch : {1, 8, 3, 13}) {
        // Must come before the advance, while steps_done still counts just the earlier batches;
        // the loop below then raises it.
        record.begin_batch(steps_done, batch);
        backend->advance_steps(batch);
        for (int64_t k = 0; k < batch; ++k) {
            reference_diffusion_step(h.data(), next.data(), ncols, nrows);
            h.swap(next);
            // Recorded after the swap, so h holds the depths that this step made, and the step
            // number passed counts from 1.
            record_every_cell(h, static_cast<int32_t>(++steps_done), threshold, expected);
            for (std::size_t g = 0; g < gauges.size(); ++g) {
                // Values lie row by row and start again with each batch: with 3 gauges, row 2 of
                // gauge 1 is at 2 * 3 + 1 = 7.
                EXPECT_EQ(record.gauge_values()[k * gauges.size() + g],
                          h[static_cast<std::size_t>(gauges[g].row * ncols + gauges[g].col)]);
            }
        }
    }
    backend->finish_record();
    expect_maps(record, expected);
}

// Bands of a few rows on several workers, several steps a pass and several passes: the watcher
// sees each row of each step once, as the reference steps make it.
TEST(RowWatcher, SeesEveryRowOfEveryStepOnceAsTheStepsMakeIt) {
    const int32_t nx = 53, ny = 61, steps = 11;
    std::vector<float> h(static_cast<std::size_t>(nx) * ny);
    // Uneven depths from 0 to 100 / 7, so that a row put in the wrong place shows.
    for (std::size_t k = 0; k < h.size(); ++k) h[k] = static_cast<float>((k * 37) % 101) / 7.0f;
    // Index 0 is the start and index s the grid after step s. These are copies, so the stepper may
    // later overwrite h.
    std::vector<std::vector<float>> expected(steps + 1, h);
    std::vector<float> next(h.size());
    for (int32_t step = 1; step <= steps; ++step)
        reference_diffusion_step(expected[step - 1].data(), expected[step].data(), nx, ny);

    struct seen_rows final : row_watcher {
        int32_t nx, ny;
        // Rows of different bands come in at once, each into its own place.
        mutable std::vector<std::vector<float>> made;
        // Atomic, so that a row reported twice, even by two workers at once, is counted and not
        // lost.
        mutable std::vector<std::atomic<int32_t>> times;
        seen_rows(int32_t nx, int32_t ny, int32_t steps)
            : nx(nx),
              ny(ny),
              made(steps + 1, std::vector<float>(static_cast<std::size_t>(nx) * ny)),
              times(static_cast<std::size_t>(steps + 1) * ny) {}
        // The method is const, hence the mutable members it writes to.
        void row_made(int64_t step, int32_t row, const float* depths,
                      int32_t /*worker*/) const override {
            std::copy(depths, depths + nx, made[step].begin() + int64_t{row} * nx);
            ++times[static_cast<std::size_t>(step * ny + row)];
        }
    } seen(nx, ny, steps);
    // Neither 11 steps nor 61 rows is a multiple of 3, 7 or 4, so the division leaves remainders.
    const cpu_plan plan{best_row_stepper().step_row, 3, 7, 4};
    cpu_scratch scratch;
    cpu_advance_window(h.data(), next.data(), nx, ny, nx, steps, plan, scratch, &seen);
    for (int32_t step = 1; step <= steps; ++step) {
        SCOPED_TRACE(step);
        // Comparing depths alone would miss a row reported twice with equal values.
        for (int32_t row = 0; row < ny; ++row)
            EXPECT_EQ(seen.times[static_cast<std::size_t>(step * ny + row)].load(), 1);
        EXPECT_EQ(seen.made[step], expected[step]);
    }
}

// Needs cells to be at most both the columns and the rows. For 700 by 600 the last index is 599 *
// 700 + 599 = 419899, within the 420000 cells.
std::vector<int64_t> diagonal(int32_t ncols, int32_t cells) {
    std::vector<int64_t> wet;
    for (int32_t k = 0; k < cells; ++k) wet.push_back(int64_t{k} * ncols + k);
    return wet;
}

// A seed in a small grid steps on one worker; a wet diagonal fills a window that several
// workers share in bands.
INSTANTIATE_TEST_SUITE_P(Table, RecordingBackend,
                         ::testing::Values(backend_case{"seed", 37, 29, {14 * 37 + 18}},
                                           backend_case{"diagonal", 700, 600, diagonal(700, 600)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Indices count cells row by row across line ends, so index 4 is the second value of the second
// row, 5e0. A nodata cell comes back as its number, -1, while an index past the six cells gives no
// value.
TEST(AscCellValues, TakesTheCellsByIndexAfterTheHeader) {
    const std::string text =
        "ncols 3\nNROWS 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -1\n"
        "1 2.5 -1\n  4\t5e0 6\n";
    const std::vector<std::optional<double>> values = asc_cell_values(text, {0, 2, 4, 5, 6});
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], -1.0);
    EXPECT_EQ(values[2], 5.0);
    EXPECT_EQ(values[3], 6.0);
    EXPECT_FALSE(values[4].has_value());  // past the file's end
}

}  // namespace
}  // namespace inundra
