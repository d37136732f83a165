#include "run/time_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/depth_backend.h"
#include "run/output_folder.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;

// A backend whose every cell counts the steps taken, so each file shows when it was written.
class counting_backend final : public depth_backend {
   public:
    explicit counting_backend(int32_t cells) : cells_(static_cast<std::size_t>(cells), 0.0f) {}
    void advance_steps(int64_t steps) override {
        // Adding the batch size in one go gives the same value however the loop splits the steps.
        // Floats hold whole numbers this small exactly, so the tests can compare with equality.
        for (float& cell : cells_) cell += static_cast<float>(steps);
        largest_batch = std::max(largest_batch, steps);
    }
    const float* depth() override { return cells_.data(); }
    cell_box possibly_wet() const override {
        return whole_grid(static_cast<int32_t>(cells_.size()), 1);
    }
    int64_t largest_batch = 0;

   private:
    std::vector<float> cells_;
};

// Order matters for the two objects below: the progress line is built on the stream, so the stream
// must be initialized first.
const std::function<void()> no_interrupt = [] {};
std::ostringstream unseen;
progress_line no_progress(unseen, false, 0);

// An output folder made in a scratch case folder, as a run makes it.
struct case_output {
    // Members are built in this order, each from earlier ones, and destroyed in reverse: the
    // output folder and the folder handle go before the scratch folder removes its tree.
    scratch_folder root;
    platform::folder_handle case_folder = testing::held_folder(testing::utf8(root.path));
    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    output_folder folder{case_folder, io, no_interrupt};
    std::filesystem::path path = root.path / "output";
    std::string operator/(const std::string& name) const { return root / ("output/" + name); }
};

// Subfolders count as well, and a missing folder throws, so an empty set means the folder exists
// and holds nothing.
std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A snapshot follows each step index that is a multiple of the interval, with index + 1 steps
// done. For 102 steps at interval 50, indices 0, 50 and 100 give 1, 51 and 101; with 100 steps the
// last index is 99, so the third file is absent. No steps or a zero interval gives no files, and
// the huge intervals catch 32-bit narrowing and overflow in reaching the next snapshot.
TEST(TimeLoop, SnapshotsAfterSteps1And51And101OrAtTheIntervalAskedFor) {
    const struct {
        int32_t num_steps;
        int64_t interval;
        std::vector<std::pair<std::string, float>> snapshots;  // file, steps done when written
    } cases[] = {
        {-3, 50, {}},
        {0, 50, {}},
        {1, 50, {{"h_0.asc", 1}}},
        {50, 50, {{"h_0.asc", 1}}},
        {51, 50, {{"h_0.asc", 1}, {"h_500.asc", 51}}},
        {100, 50, {{"h_0.asc", 1}, {"h_500.asc", 51}}},
        {102, 50, {{"h_0.asc", 1}, {"h_500.asc", 51}, {"h_1000.asc", 101}}},
        // Step indices 0, 7 and 14: labels stay ten times the step index.
        {20, 7, {{"h_0.asc", 1}, {"h_70.asc", 8}, {"h_140.asc", 15}}},
        {3, 1, {{"h_0.asc", 1}, {"h_10.asc", 2}, {"h_20.asc", 3}}},
        {100, 0, {}},
        {100, int64_t{1} << 31, {{"h_0.asc", 1}}},
        {5, INT64_MAX, {{"h_0.asc", 1}}},
    };
    for (const auto& c : cases) {
        case_output output;
        counting_backend backend(2);
        grid_output grids(2, 1);
        snapshot_writer snapshots(grids);
        advance_with_snapshots(backend, snapshots, output.folder, c.num_steps, c.interval,
                               no_interrupt, no_progress);
        std::set<std::string> expected_names;
        for (const auto& [name, steps] : c.snapshots) {
            expected_names.insert(name);
            // Nothing calls finish() first, so the files must be complete by the time the loop
            // returns.
            EXPECT_EQ(testing::grid_file_values(output / name), (std::vector<float>{steps, steps}))
                << name;
        }
        EXPECT_EQ(files_in(output.path), expected_names) << c.num_steps << " " << c.interval;
        EXPECT_EQ(backend.depth()[0], static_cast<float>(std::max(0, c.num_steps))) << c.num_steps;
        // A batch longer than the interval would run past a snapshot; with interval 0 only the
        // step count bounds it.
        EXPECT_LE(backend.largest_batch, c.interval > 0 ? c.interval : c.num_steps) << c.interval;
    }
}

TEST(TimeLoop, ThousandStepsGiveTwentySnapshotsInLabelStepsOf500) {
    case_output output;
    counting_backend backend(1);
    grid_output grids(1, 1);
    snapshot_writer snapshots(grids);
    advance_with_snapshots(backend, snapshots, output.folder, 1000, 50, no_interrupt, no_progress);
    std::set<std::string> expected;
    // The last label is 9500, from step index 950, hence 951 steps; index 1000 for h_10000 is
    // never reached.
    for (int k = 0; k < 20; ++k) expected.insert("h_" + std::to_string(500 * k) + ".asc");
    EXPECT_EQ(files_in(output.path), expected);
    EXPECT_EQ(testing::grid_file_values(output / "h_9500.asc")[0], 951.0f);
}

// The expected values follow from 134217728 cell updates between checks: 9000000 cells allow 14
// steps, cut to 8 for passes of eight. Where less than one pass fits, as with 2 steps on 8192 *
// 8192 cells, the count is kept unrounded.
TEST(TimeLoop, InterruptChecksComeBetweenBatchesSizedByTheGrid) {
    const struct {
        int64_t cells;
        int32_t steps_per_pass;
        int64_t steps;
    } cases[] = {
        {1, 8, 134217728},  // a tiny grid: the snapshot period bounds the batch instead
        {256 * 256, 8, 2048}, {4096 * 4096, 8, 8},  // whole passes of eight steps
        {3000 * 3000, 8, 8},                        // 14 steps' worth, rounded down to whole passes
        {3000 * 3000, 1, 14},                       // a backend that takes a step at a time
        {8192 * 8192, 8, 2},  {int64_t{1} << 31, 8, 1},  // never fewer than one step
    };
    for (const auto& c : cases)
        EXPECT_EQ(steps_between_checks(c.cells, c.steps_per_pass), c.steps) << c.cells;
}

TEST(TimeLoop, AnInterruptStopsTheLoopAfterTheFilesWrittenSoFar) {
    struct interrupted {};
    case_output output;
    counting_backend backend(1);
    grid_output grids(1, 1);
    snapshot_writer snapshots(grids);
    int32_t checks = 0;
    // Checks: after step 1, after h_0.asc, after steps 2 to 51, after h_500.asc.
    const std::function<void()> interrupt_after_h_500 = [&] {
        if (++checks == 4) throw interrupted{};
    };
    // The writer is still alive and finish() is not called, so a write in progress must be
    // completed before the exception leaves the loop.
    EXPECT_THROW(advance_with_snapshots(backend, snapshots, output.folder, 1000, 50,
                                        interrupt_after_h_500, no_progress),
                 interrupted);
    EXPECT_EQ(files_in(output.path), (std::set<std::string>{"h_0.asc", "h_500.asc"}));
    EXPECT_EQ(testing::grid_file_values(output / "h_500.asc")[0], 51.0f);
    EXPECT_EQ(backend.depth()[0], 51.0f);
}

// Snapshots are written while the steps go on: the depth handed over may change at once, and a
// failed write is raised by the next call, after which nothing more is written.
TEST(SnapshotWriter, WritesWhatItWasHandedAndRaisesAFailureAtTheNextCall) {
    case_output output;
    grid_output grids(3, 2);
    snapshot_writer snapshots(grids);
    std::vector<float> depth = {0, 1, 2, 0, 4, 0};
    // The box leaves out the first column, which is dry in both rows; the file must still hold all
    // six values, zeros included.
    snapshots.write(depth.data(), cell_box{0, 2, 1, 3}, output.folder, "h_0");
    std::fill(depth.begin(), depth.end(), 7.0f);
    snapshots.finish();
    EXPECT_EQ(testing::grid_file_values(output / "h_0.asc"),
              (std::vector<float>{0, 1, 2, 0, 4, 0}));

    std::filesystem::create_directory(output.path / "h_500.asc");  // a folder in the way
    snapshots.write(depth.data(), cell_box{0, 2, 0, 3}, output.folder, "h_500");
    // The error raised here belongs to h_500, and h_1000 is dropped with it.
    EXPECT_THROW(snapshots.write(depth.data(), cell_box{0, 2, 0, 3}, output.folder, "h_1000"),
                 std::runtime_error);
    // The failure has been raised once already, so finish() must not raise it again.
    snapshots.finish();
    // The h_500.asc found here is the folder made above.
    EXPECT_EQ(files_in(output.path), (std::set<std::string>{"h_0.asc", "h_500.asc"}));
}

// While the thread writes a binary grid, the next is written on the caller's thread beside it,
// from the depth as it is, and put in place only after the one before: files appear in order.
TEST(SnapshotWriter, TheNextBinaryGridIsWrittenBesideAndPutInPlaceAfter) {
    case_output output;
    const int32_t ncols = 2000, nrows = 2000;  // 16 MB: the thread is at it for milliseconds
    grid_output grids(ncols, nrows, grid_file_format::flt);
    snapshot_writer snapshots(grids);
    std::vector<float> depth(static_cast<std::size_t>(ncols) * nrows, 1.0f);
    const cell_box all = whole_grid(ncols, nrows);
    snapshots.write(depth.data(), all, output.folder, "h_0");
    std::fill(depth.begin(), depth.end(), 2.0f);
    snapshots.write(depth.data(), all, output.folder, "h_500");
    // Written here, or handed over once the one before was in place.
    EXPECT_TRUE(std::filesystem::exists(output.path / "h_0.flt"));
    std::fill(depth.begin(), depth.end(), 3.0f);
    snapshots.finish();
    const std::string h_0 = testing::read_file(output / "h_0.flt");
    const std::string h_500 = testing::read_file(output / "h_500.flt");
    ASSERT_EQ(h_0.size(), depth.size() * sizeof(float));
    ASSERT_EQ(h_500.size(), depth.size() * sizeof(float));
    for (std::size_t k = 0; k < depth.size(); k += 4099) {
        float first, second;
        std::memcpy(&first, h_0.data() + k * sizeof(float), sizeof(float));
        std::memcpy(&second, h_500.data() + k * sizeof(float), sizeof(float));
        EXPECT_EQ(first, 1.0f) << k;
        EXPECT_EQ(second, 2.0f) << k;
    }

    // A failure of the one before keeps this one out of place, and is what is raised; the
    // failed one leaves its header, as a binary grid's failure does.
    std::filesystem::create_directory(output.path / "h_1000.flt");
    snapshots.write(depth.data(), all, output.folder, "h_1000");
    EXPECT_THROW(snapshots.write(depth.data(), all, output.folder, "h_1500"), std::runtime_error);
    snapshots.finish();
    EXPECT_EQ(files_in(output.path),
              (std::set<std::string>{"h_0.flt", "h_0.hdr", "h_500.flt", "h_500.hdr", "h_1000.flt",
                                     "h_1000.hdr"}));
}

// The first index fits in 32 bits but ten times it, 2147484000, exceeds 2147483647, so the
// multiplication itself must be done in 64 bits.
TEST(TimeLoop, LabelsPastThe32BitRangeDoNotWrap) {
    EXPECT_EQ(snapshot_name(214748400), "h_2147484000");
    EXPECT_EQ(snapshot_name(2147483600), "h_21474836000");
}

}  // namespace
}  // namespace inundra

namespace inundra {
namespace {

// Percentages and times are cut, not rounded: 19999 of 20000 shows 99%. The time left scales the
// elapsed time by the steps remaining: 12.4 s for 5000 steps leaves 15000, so 37.2 s, shown as
// 0:37. The earliest rows expect no estimate.
TEST(ProgressLine, Text) {
    const struct {
        int64_t done, total, files;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 20000, 0, 0.6, "inundra: step 0 of 20000 (0%), 0 files, 0:00"},
        {1, 20000, 1, 0.9, "inundra: step 1 of 20000 (0%), 1 file, 0:00"},
        {5000, 20000, 101, 12.4, "inundra: step 5000 of 20000 (25%), 101 files, 0:12, 0:37 left"},
        {19999, 20000, 400, 3725,
         "inundra: step 19999 of 20000 (99%), 400 files, 1:02:05, 0:00 left"},
        {100, 100, 2, 61, "inundra: step 100 of 100 (100%), 2 files, 1:01, 0:00 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress_line::text(c.done, c.total, c.files, c.seconds), c.text);
}

}  // namespace
}  // namespace inundra
