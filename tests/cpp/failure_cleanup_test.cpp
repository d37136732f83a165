// Failures inside the grid writer's parallel tasks: an exception the caller can handle, no
// descriptor or handle left open (where the system counts them), no temporary file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "grid/asc_writer.h"
#include "parallel/parallel_tasks.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using testing::scratch_folder;
using testing::write_file;

// Makes the allocation of one task fail, as memory running out would.
struct failing_task {
    explicit failing_task(int32_t index) {
        test_seams::before_task = [index](int32_t task) {
            if (task == index) throw std::bad_alloc();
        };
    }
    ~failing_task() { test_seams::before_task = nullptr; }
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(FailureCleanup, AFailedWriterTaskLeavesNeitherTemporaryNorDescriptor) {
    scratch_folder folder;
    const int32_t ncols = 1024, nrows = 1024;  // four blocks of rows, formatted in parallel
    const std::vector<float> values(static_cast<std::size_t>(ncols) * nrows, 0.25f);
    write_file(folder / "h_final.asc", "the last good result");
    const platform::folder_handle output = testing::held_folder(testing::utf8(folder.path));
    asc_grid_writer writer(ncols, nrows);
    for (int32_t failing : {0, 1}) {
        // On one processor a single task formats and writes every block.
        if (failing >= cpu_worker_count()) continue;
        const std::optional<int> before = testing::open_handles();
        {
            failing_task fault(failing);
            EXPECT_THROW(
                writer.write(whole_grid_window(values.data(), ncols, nrows), output, "h_final.asc"),
                std::bad_alloc);
        }
        EXPECT_EQ(testing::open_handles(), before);
        EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"h_final.asc"});
        EXPECT_EQ(testing::read_file(folder / "h_final.asc"), "the last good result");
    }
}

}  // namespace
}  // namespace inundra
