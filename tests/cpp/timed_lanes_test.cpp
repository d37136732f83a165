// record_row's loop over the maps, each instruction set's copy (record/widest_lanes.h) that this
// processor runs, against record_timed_cell (record/record_cell.h) taken cell by cell.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lanes_copies.h"
#include "record/record_cell.h"
#include "record/timed_record.h"

namespace inundra {
namespace {

using test_seams::lanes;

class TimedCellLanes : public testing::lanes_copy_test {};

constexpr int steps = 6;

// Each cell's depths over the steps, for a threshold t. No NaN: the model never makes one. -0.0
// stands beside +0.0, which the comparisons must not tell apart.
std::vector<std::vector<float>> cell_depths(float t) {
    const auto [tiny, above, below] = testing::depths_about_threshold(t);
    return {
        {0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f},  // dry, both zeros
        {-0.0f, tiny, -0.0f, 0.0f, tiny, 0.0f},   // zeros and the least
        {tiny, 2 * tiny, 1e-40f, 1e-39f, std::numeric_limits<float>::min(), 1.0f},  // increasing
        {3.0f, 2.0f, 1.0f, above, t, 0.0f},                                         // decreasing
        {t, t, t, 0.75f, 0.75f, 0.75f},                                             // plateaus
        {below, t, above, t, above, 2.0f},      // about the threshold
        {1.0f, 0.0f, 1.0f, -0.0f, 1.0f, 0.0f},  // wet, dry, wet again
    };
}

// The steps' end times and lengths as the time loop gives them: seconds that do not add exactly.
constexpr double ends[steps] = {0.1, 0.3, 0.35, 1.0, 1.7, 2.9};

struct maps {
    explicit maps(int32_t width)
        : max_depth(width, 0.0f),
          max_depth_time(width, no_time),
          arrival_time(width, no_time),
          wet_seconds(width, 0.0) {}
    std::vector<float> max_depth;
    std::vector<double> max_depth_time, arrival_time, wet_seconds;
};

// Rows 1 to 70 cells wide reach every tail of 4, 8 and 16 lanes; each width shifts which cell
// takes which depths, so every sequence meets every lane.
TEST_P(TimedCellLanes, KeepTheBitsOfTheCellByCellRecord) {
    const float thresholds[] = {0.0f, std::numeric_limits<float>::denorm_min(), 1e-39f, 0.5f};
    for (const float threshold : thresholds) {
        const std::vector<std::vector<float>> sequences = cell_depths(threshold);
        for (int32_t width = 1; width <= 70; ++width) {
            std::ostringstream where;
            where << "threshold " << std::hexfloat << threshold << ", width " << width;
            SCOPED_TRACE(where.str());
            maps lanes_maps(width), cell_maps(width);
            double start = 0.0;
            for (int32_t step = 0; step < steps; ++step) {
                std::vector<float> row(width);
                for (int32_t i = 0; i < width; ++i)
                    row[i] = sequences[(3 * i + width) % sequences.size()][step];
                const double seconds = ends[step] - start;
                test_seams::record_timed_cells(
                    GetParam(), row.data(), width, ends[step], seconds, threshold,
                    lanes_maps.max_depth.data(), lanes_maps.max_depth_time.data(),
                    lanes_maps.arrival_time.data(), lanes_maps.wet_seconds.data());
                for (int32_t i = 0; i < width; ++i)
                    record_timed_cell(row[i], ends[step], seconds, threshold,
                                      cell_maps.max_depth[i], cell_maps.max_depth_time[i],
                                      cell_maps.arrival_time[i], cell_maps.wet_seconds[i]);
                start = ends[step];
            }
            for (int32_t i = 0; i < width; ++i) {
                SCOPED_TRACE("cell " + std::to_string(i));
                EXPECT_EQ(std::bit_cast<uint32_t>(lanes_maps.max_depth[i]),
                          std::bit_cast<uint32_t>(cell_maps.max_depth[i]));
                EXPECT_EQ(std::bit_cast<uint64_t>(lanes_maps.max_depth_time[i]),
                          std::bit_cast<uint64_t>(cell_maps.max_depth_time[i]));
                EXPECT_EQ(std::bit_cast<uint64_t>(lanes_maps.arrival_time[i]),
                          std::bit_cast<uint64_t>(cell_maps.arrival_time[i]));
                EXPECT_EQ(std::bit_cast<uint64_t>(lanes_maps.wet_seconds[i]),
                          std::bit_cast<uint64_t>(cell_maps.wet_seconds[i]));
            }
        }
    }
}

INSTANTIATE_LANES_COPY_TESTS(TimedCellLanes);

}  // namespace
}  // namespace inundra
