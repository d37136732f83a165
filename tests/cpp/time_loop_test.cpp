#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/time_loop.h"
#include "gpu/depth_backend.h"
#include "grid/asc_grid.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;

// A backend whose every cell counts the steps taken, so each file shows when it was written.
float counted_steps = 0;
int64_t largest_run = 0;
device_grids counting_upload(const float* h, const float*, int32_t ncols, int32_t nrows) {
    counted_steps = h[0];
    largest_run = 0;
    device_grids grids;
    grids.ncols = ncols;
    grids.nrows = nrows;
    return grids;
}
void counting_advance(device_grids&, int64_t steps) {
    counted_steps += static_cast<float>(steps);
    largest_run = std::max(largest_run, steps);
}
void counting_download(const device_grids& grids, float* h) {
    std::fill(h, h + grids.ncols * grids.nrows, counted_steps);
}
void counting_release(device_grids&) {}
const depth_backend counting_backend{"counting", counting_upload, counting_advance,
                                     counting_download, counting_release};

std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(TimeLoop, SnapshotsAfterSteps1And51And101) {
    const struct {
        int32_t num_steps;
        std::vector<std::pair<std::string, float>> snapshots;  // file, steps done when written
    } cases[] = {
        {-3, {}},
        {0, {}},
        {1, {{"h_0.asc", 1}}},
        {50, {{"h_0.asc", 1}}},
        {51, {{"h_0.asc", 1}, {"h_500.asc", 51}}},
        {100, {{"h_0.asc", 1}, {"h_500.asc", 51}}},
        {102, {{"h_0.asc", 1}, {"h_500.asc", 51}, {"h_1000.asc", 101}}},
    };
    for (const auto& c : cases) {
        scratch_folder output;
        std::vector<float> h = {0, 0};
        uploaded_grids uploaded(counting_backend, h, h, 2, 1);
        advance_with_snapshots(uploaded, c.num_steps, h, output.path.string());
        std::set<std::string> expected_names;
        for (const auto& [name, steps] : c.snapshots) {
            expected_names.insert(name);
            grid snapshot = read_asc_grid(output / name);
            EXPECT_EQ(snapshot.values, (std::vector<float>{steps, steps})) << name;
        }
        EXPECT_EQ(files_in(output.path), expected_names) << c.num_steps;
        EXPECT_EQ(h[0], static_cast<float>(std::max(0, c.num_steps))) << c.num_steps;
        EXPECT_LE(largest_run, 50);
    }
}

TEST(TimeLoop, ThousandStepsGiveTwentySnapshotsInLabelStepsOf500) {
    scratch_folder output;
    std::vector<float> h = {0};
    uploaded_grids uploaded(counting_backend, h, h, 1, 1);
    advance_with_snapshots(uploaded, 1000, h, output.path.string());
    std::set<std::string> expected;
    for (int k = 0; k < 20; ++k) expected.insert("h_" + std::to_string(500 * k) + ".asc");
    EXPECT_EQ(files_in(output.path), expected);
    EXPECT_EQ(read_asc_grid(output / "h_9500.asc").values[0], 951.0f);
}

TEST(TimeLoop, LabelsPastThe32BitRangeDoNotWrap) {
    EXPECT_EQ(snapshot_path("out", 214748400), "out/h_2147484000.asc");
    EXPECT_EQ(snapshot_path("out", 2147483600), "out/h_21474836000.asc");
}

}  // namespace
}  // namespace inundra
