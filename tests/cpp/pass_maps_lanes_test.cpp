// The diffusion maps' loops, each instruction set's copy (record/widest_lanes.h) that this
// processor runs: the folds and wet changes of record/pass_maps.h and the maxima a rising row
// starts from (backend/cpu/kept_lanes.h), against record_cell (record/record_cell.h) taken cell
// by cell after every step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "backend/cpu/kept_lanes.h"
#include "lanes_copies.h"
#include "record/pass_maps.h"
#include "record/record_cell.h"
#include "record/step_record.h"

namespace inundra {
namespace {

using test_seams::lanes;

class PassMapsLanes : public testing::lanes_copy_test {};

constexpr int32_t steps = 7;

// Each cell's depths over the steps, for a threshold t: zeros of both signs (which no comparison
// may tell apart), subnormals, the threshold and its neighbours, plateaus wet and dry, a cell
// that dries and is wet again.
std::vector<std::vector<float>> cell_depths(float t) {
    const auto [tiny, above, below] = testing::depths_about_threshold(t);
    return {
        {0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f},
        {-0.0f, tiny, -0.0f, 0.0f, tiny, 0.0f, tiny},
        {tiny, 2 * tiny, 1e-40f, 1e-39f, std::numeric_limits<float>::min(), 1.0f, 1.0f},
        {3.0f, 2.0f, 1.0f, above, t, below, 0.0f},
        {t, t, t, 0.75f, 0.75f, 0.75f, 0.5f},
        {below, t, above, t, above, 2.0f, 2.0f},
        {1.0f, 0.0f, 1.0f, -0.0f, 1.0f, 0.0f, 1.0f},
        {above, above, above, t, above, above, 3.0f},
    };
}

struct cell_maps {
    float max_depth = 0.0f;
    int32_t max_depth_step = no_step, arrival_step = no_step, wet_steps = 0;
};

void expect_record(step_record& record, const std::vector<cell_maps>& cells, const char* how) {
    SCOPED_TRACE(how);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE("cell " + std::to_string(i));
        EXPECT_EQ(std::bit_cast<uint32_t>(record.max_depth()[i]),
                  std::bit_cast<uint32_t>(cells[i].max_depth));
        EXPECT_EQ(record.max_depth_step()[i], cells[i].max_depth_step);
    }
}

// Rows 1 to 70 cells wide reach every tail of 8 and 16 lanes; each width shifts which cell takes
// which depths, so every sequence meets every lane. The maxima go in three ways: a fold of every
// step's depths (a row that rose until it is folded), a fold of the maxima a rising row starts
// from at every step (maxima_from_loop, then fold_maxima), and the wet counts through the
// crossings of every step, closed after the last.
TEST_P(PassMapsLanes, KeepTheBitsOfTheCellByCellRecord) {
    const float thresholds[] = {0.0f, std::numeric_limits<float>::denorm_min(), 1e-39f, 0.5f};
    for (const float threshold : thresholds) {
        const std::vector<std::vector<float>> sequences = cell_depths(threshold);
        for (int32_t width = 1; width <= 70; ++width) {
            std::ostringstream where;
            where << "threshold " << std::hexfloat << threshold << ", width " << width;
            SCOPED_TRACE(where.str());
            const record_plan plan{true, threshold, {}, 1};
            step_record folded_depths(plan, width, 1), folded_maxima(plan, width, 1);
            step_record crossings(plan, width, 1);
            std::vector<cell_maps> expected(width);
            std::vector<float> before(width, 0.0f), maxima(width);
            std::vector<int32_t> maxima_steps(width);
            for (int32_t step = 1; step <= steps; ++step) {
                std::vector<float> row(width);
                for (int32_t i = 0; i < width; ++i)
                    row[i] = sequences[(3 * i + width) % sequences.size()][step - 1];
                test_seams::fold_depths(GetParam(), folded_depths, 0, 0, row.data(), step, width);
                // The first step against itself: its depths, reached at the step before the next.
                const float* from = step == 1 ? row.data() : before.data();
                test_seams::run_on_lanes<maxima_from_loop>(GetParam(), maxima.data(),
                                                           maxima_steps.data(), from, row.data(),
                                                           step == 1 ? 2 : step, width);
                test_seams::fold_maxima(GetParam(), folded_maxima, 0, 0, maxima.data(),
                                        maxima_steps.data(), width);
                test_seams::record_wet_changes(
                    GetParam(), crossings, step, 0, 0, before.data(), row.data(), width,
                    step == 1 ? std::numeric_limits<float>::infinity() : threshold);
                for (int32_t i = 0; i < width; ++i) {
                    cell_maps& cell = expected[static_cast<std::size_t>(i)];
                    record_cell(row[i], step, threshold, cell.max_depth, cell.max_depth_step,
                                cell.arrival_step, cell.wet_steps);
                }
                before = row;
            }
            close_wet_spells(crossings, steps, before.data());
            expect_record(folded_depths, expected, "folded depths");
            expect_record(folded_maxima, expected, "folded maxima");
            for (int32_t i = 0; i < width; ++i) {
                SCOPED_TRACE("cell " + std::to_string(i));
                EXPECT_EQ(crossings.arrival_step()[i], expected[i].arrival_step);
                EXPECT_EQ(crossings.wet_steps()[i], expected[i].wet_steps);
            }
        }
    }
}

INSTANTIATE_LANES_COPY_TESTS(PassMapsLanes);

}  // namespace
}  // namespace inundra
