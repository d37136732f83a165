#include "grid/asc_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/parallel_tasks.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::held_folder;
using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

// Writes `name` in `folder` as a run writes its grids.
void write_grid(const std::vector<float>& values, int32_t ncols, int32_t nrows,
                const scratch_folder& folder, const std::string& name) {
    asc_grid_writer writer(ncols, nrows);
    writer.write(whole_grid_window(values.data(), ncols, nrows),
                 held_folder(testing::utf8(folder.path)), name);
}

const std::string fixed_header_tail =
    "xllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n";

std::string file_text(const std::vector<float>& values, int32_t ncols, int32_t nrows) {
    std::string text;
    append_asc_header(text, ncols, nrows);
    if (ncols > 0 && nrows > 0) append_asc_rows(text, values.data(), ncols, 0, nrows);
    return text;
}

TEST(AscGridWriting, Layouts) {
    const struct {
        std::vector<float> values;
        int32_t ncols, nrows;
        std::string body;
    } cases[] = {
        {{0, 1, 2.5f, 10, 0.001f, 1234567.8f}, 3, 2, "0 1 2.5 \n10 0.001 1.23457e+06 \n"},
        {{7}, 1, 1, "7 \n"},
        {{}, 0, 5, ""},
        {{}, 4, 0, ""},
        {{1, 2, 3}, 1, 3, "1 \n2 \n3 \n"},
        // Runs of one value, the longest text among them, and values whose texts are alike
        // but whose bits are not.
        {{-9999, -9999, -9999, 3, -9999, -9999}, 3, 2, "-9999 -9999 -9999 \n3 -9999 -9999 \n"},
        {{-1.17549e-38f, -1.17549e-38f, 0.5f, 0.5f}, 4, 1, "-1.17549e-38 -1.17549e-38 0.5 0.5 \n"},
        {{0.0f, -0.0f, -0.0f, 0.0f, 1e-45f, 1e-45f}, 6, 1, "0 -0 -0 0 1.4013e-45 1.4013e-45 \n"},
    };
    for (const auto& c : cases) {
        std::string expected = "ncols " + std::to_string(c.ncols) + "\nnrows " +
                               std::to_string(c.nrows) + "\n" + fixed_header_tail + c.body;
        EXPECT_EQ(file_text(c.values, c.ncols, c.nrows), expected);
    }
}

TEST(AscGridFiles, WrittenFileReadsBack) {
    scratch_folder folder;
    const std::vector<float> values = {0, 1, 2.5f, 10, 0.001f, 1234567.8f};
    write_grid(values, 3, 2, folder, "g.asc");
    EXPECT_EQ(read_file(folder / "g.asc"),
              testing::with_platform_line_ends(file_text(values, 3, 2)));
    EXPECT_EQ(testing::grid_file_values(folder / "g.asc"),
              (std::vector<float>{0, 1, 2.5f, 10, 0.001f, 1234570.0f}));
}

TEST(AscGridFiles, LargeGridsWrittenInParallelBlocksKeepTheirOrder) {
    scratch_folder folder;
    for (int32_t ncols : {1, 7, 70000, 300}) {
        const int32_t nrows = 350000 / ncols;
        std::vector<float> values(static_cast<std::size_t>(ncols) * nrows);
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k) * 0.37f;
        write_grid(values, ncols, nrows, folder, "big.asc");
        EXPECT_EQ(read_file(folder / "big.asc"),
                  testing::with_platform_line_ends(file_text(values, ncols, nrows)))
            << ncols;
    }
}

// A grid's wet rows go to one worker a block of 2^15 values (two rows of 16384), never more
// workers than the writer has texts for (four for each worker): the rest stay with the steps.
TEST(AscGridWriting, WorkersForTheBlocksOfTheWetRows) {
    const int32_t ncols = 16384, nrows = 32;
    const asc_grid_writer writer(ncols, nrows);
    const int32_t texts = std::min(4 * cpu_worker_count(), nrows / 2);
    const struct {
        cell_box box;
        int32_t blocks;
    } cases[] = {
        {{}, 1},           {{0, 4, 0, 9}, 2},      {{3, 4, 0, ncols}, 1},
        {{0, 9, 0, 9}, 5}, {{0, nrows, 0, 9}, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writer.workers_for({nullptr, ncols, c.box}), std::min(c.blocks, texts))
            << c.box.row_begin << " " << c.box.row_end;
    }
}

// Threads that would wait for a file format its blocks meanwhile, each block wherever it is
// taken, and the file keeps their order. With one of them, the writer formats beside it.
TEST(AscGridFiles, HelpersFromOtherThreadsKeepTheBlocksInOrder) {
    scratch_folder folder;
    const int32_t ncols = 700, nrows = 900;  // 20 blocks of 46 rows
    std::vector<float> values(static_cast<std::size_t>(ncols) * nrows);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k) * 0.37f;
    const std::string expected = testing::with_platform_line_ends(file_text(values, ncols, nrows));
    asc_grid_writer writer(ncols, nrows);
    const platform::folder_handle held = held_folder(testing::utf8(folder.path));
    for (int32_t helpers : {1, 3}) {
        for (int32_t round = 0; round < 5; ++round) {
            std::atomic<bool> done{false};
            std::vector<std::thread> threads;
            for (int32_t k = 0; k < helpers; ++k)
                threads.emplace_back([&] {
                    while (!done.load()) writer.help_format();
                });
            writer.write(whole_grid_window(values.data(), ncols, nrows), held, "big.asc");
            done.store(true);
            for (std::thread& thread : threads) thread.join();
            EXPECT_EQ(read_file(folder / "big.asc"), expected) << helpers << " " << round;
        }
    }
}

TEST(AscGridFiles, WritingReplacesALongerFileAndLeavesNoTemporary) {
    scratch_folder folder;
    write_file(folder / "g.asc", std::string(10000, 'x'));
    const std::vector<float> values = {5};
    write_grid(values, 1, 1, folder, "g.asc");
    EXPECT_EQ(read_file(folder / "g.asc"),
              testing::with_platform_line_ends(file_text(values, 1, 1)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST(AscGridFiles, ErrorsNameTheFileAndTheReason) {
    scratch_folder folder;
    std::filesystem::create_directory(folder / "a-folder.asc");
    try {
        write_grid({5}, 1, 1, folder, "a-folder.asc");
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write grid file '" +
                                                 (folder / "a-folder.asc") +
                                                 "': " + testing::folder_in_the_way_reason());
    }
}

// The folder is held: once opened, its path may be renamed or replaced by a link, and every
// file still lands in the folder that was opened.
TEST(AscGridFiles, AFolderRenamedOrReplacedByALinkStillGetsTheFiles) {
    scratch_folder root;
    std::filesystem::create_directories(testing::native(root / "output"));
    std::filesystem::create_directories(testing::native(root / "elsewhere"));
    write_file(root / "elsewhere/h_0.asc", "precious");
    const platform::folder_handle output = held_folder(root / "output");
    std::error_code renamed;
    std::filesystem::rename(testing::native(root / "output"), testing::native(root / "moved"),
                            renamed);
#ifdef _WIN32
    // Windows holds a folder without sharing its deletion: no one may rename it meanwhile, so
    // no link can take its place either.
    EXPECT_TRUE(renamed) << "the held folder was renamed";
    const std::string landed = root / "output/h_0.asc";
#else
    ASSERT_FALSE(renamed) << renamed.message();
    std::error_code no_links;
    std::filesystem::create_directory_symlink(testing::native(root / "elsewhere"),
                                              testing::native(root / "output"), no_links);
    const std::string landed = root / "moved/h_0.asc";
#endif
    asc_grid_writer writer(1, 1);
    const std::vector<float> values = {5};
    writer.write(whole_grid_window(values.data(), 1, 1), output, "h_0.asc");
    EXPECT_EQ(read_file(root / "elsewhere/h_0.asc"), "precious");
    EXPECT_EQ(read_file(landed), testing::with_platform_line_ends(file_text(values, 1, 1)));
}

}  // namespace
}  // namespace inundra

namespace inundra {
namespace {

// Dry rows take a shortcut; its text must be that of each value written on its own.
TEST(AscGridWriting, DryRowsAndRowsThatOnlyLookDry) {
    for (int32_t ncols : {1, 3, 4096, 5000}) {
        std::vector<float> values(static_cast<std::size_t>(ncols) * 4, 0.0f);
        values[static_cast<std::size_t>(ncols) * 1] = -0.0f;         // written "-0"
        values[static_cast<std::size_t>(ncols) * 3 - 1] = 1.4e-45f;  // last cell
        std::string expected;
        for (int32_t row = 0; row < 4; ++row) {
            for (int32_t column = 0; column < ncols; ++column) {
                char text[32];
                std::snprintf(
                    text, sizeof text, "%g ",
                    static_cast<double>(values[static_cast<std::size_t>(row) * ncols + column]));
                expected += text;
            }
            expected += "\n";
        }
        std::string got;
        append_asc_rows(got, values.data(), ncols, 0, 4);
        EXPECT_EQ(got, expected) << ncols;
    }
}

}  // namespace
}  // namespace inundra

namespace inundra {
namespace {

// A window says which cells may be wet; the text must be that of the whole grid, wherever the
// box lies, including a box that takes whole rows and one that takes none.
TEST(AscGridWriting, AWindowWritesTheTextOfTheWholeGrid) {
    const int32_t ncols = 9, nrows = 7;
    const cell_box boxes[] = {{2, 5, 3, 7}, {0, 7, 0, 9}, {0, 1, 0, 9}, {6, 7, 8, 9}, {}};
    for (const cell_box& box : boxes) {
        std::vector<float> values(static_cast<std::size_t>(ncols) * nrows, 0.0f);
        for (int32_t j = box.row_begin; j < box.row_end; ++j)
            for (int32_t i = box.col_begin; i < box.col_end; ++i)
                values[static_cast<std::size_t>(j) * ncols + i] = (i + 1) * 0.25f + j;
        values[static_cast<std::size_t>(box.row_begin) * ncols + box.col_begin] = 0.0f;
        testing::scratch_folder folder;
        asc_grid_writer writer(ncols, nrows);
        writer.write(window_of(values.data(), ncols, box), held_folder(testing::utf8(folder.path)),
                     "g.asc");
        EXPECT_EQ(read_file(folder / "g.asc"),
                  testing::with_platform_line_ends(file_text(values, ncols, nrows)))
            << box.row_begin << " " << box.col_begin;
    }
}

}  // namespace
}  // namespace inundra
