#include "grid/asc_grid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

namespace inundra {
namespace {

using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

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
    };
    for (const auto& c : cases) {
        std::string expected = "ncols " + std::to_string(c.ncols) + "\nnrows " +
                               std::to_string(c.nrows) + "\n" + fixed_header_tail + c.body;
        EXPECT_EQ(file_text(c.values, c.ncols, c.nrows), expected);
    }
}

TEST(AscGridReading, ValueLayoutsAndDefects) {
    const std::string header = "ncols 3\nnrows 2\n" + fixed_header_tail;
    const struct {
        std::string text;
        std::vector<float> values;
    } cases[] = {
        {header + "0 1 2.5 \n10 0.001 1.23457e+06 \n", {0, 1, 2.5f, 10, 0.001f, 1234570.0f}},
        {header + "1 2 3 4 5 6", {1, 2, 3, 4, 5, 6}},
        {header + "1\n2\n3\n4\n5\n6\n", {1, 2, 3, 4, 5, 6}},
        {header + "1 2\n3 4 5\n6", {1, 2, 3, 4, 5, 6}},
        {header + "1 2 3 4 5 6 7 8 junk", {1, 2, 3, 4, 5, 6}},  // extras ignored
        {header + "1 2 3", {1, 2, 3, 0, 0, 0}},                 // missing cells are 0
        {header + "1 2 x 4 5 6", {1, 2, 0, 0, 0, 0}},           // stops at a non-number
        {header + "-9999 +2 -3e1 .5 5. 1e-3", {-9999, 2, -30, 0.5f, 5, 0.001f}},
        {"ncols 3\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1.0\r\n"
         "NODATA_value -9999\r\n1 2 3 \r\n4 5 6 \r\n",
         {1, 2, 3, 4, 5, 6}},
        {"NCOLS 3\nNROWS 2 trailing words\nxllcorner 100.5\nyllcorner -7\ncellsize 25\n"
         "NODATA_value 0\n1 2 3 4 5 6",
         {1, 2, 3, 4, 5, 6}},
        {"ncols\t3\nnrows\t2\n\n\n\n\n\t1\t2\t3\t4\t5\t6", {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        grid g = parse_asc_grid(c.text, "dem.asc");
        EXPECT_EQ(g.ncols, 3) << c.text;
        EXPECT_EQ(g.nrows, 2) << c.text;
        EXPECT_EQ(g.values, c.values) << c.text;
    }
}

// What one sequential stream reads from the same text: the reader must give these bits.
std::vector<float> stream_read(const std::string& text, std::size_t cells) {
    std::istringstream in(text);
    std::string word;
    int dimension;
    in >> word >> dimension >> word >> dimension;
    for (int line = 0; line < 5; ++line)
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::vector<float> values(cells, 0.0f);
    for (float& value : values)
        if (!(in >> value)) break;
    return values;
}

TEST(AscGridReading, LargeTextsReadInChunksAsOneStream) {
    std::mt19937 random(3);
    // Words a writer produces, then words that read as two values ("1.2.3") or fail ("7e39").
    const std::vector<const char*> plain = {"0",   "1.5",   "-2e-7",       "3.14159",
                                            "+4",  "5.",    "1.23457e+06", "9.99999e-31",
                                            ".25", "1e-50", "0.000123"};
    std::vector<const char*> awkward = plain;
    awkward.insert(awkward.end(), {"1.2.3", "7e39"});
    const int32_t ncols = 500, nrows = 400;
    for (const std::vector<const char*>* tokens :
         {&plain, static_cast<const std::vector<const char*>*>(&awkward)}) {
        for (const char* failure : {"", "abc", "1e", "-", "1-2"}) {
            std::string text = "ncols 500\nnrows 400\n\n\n\n\n";
            for (int k = 0; k < ncols * nrows; ++k) {
                if (k == 150'000 && *failure)
                    text += failure;
                else
                    text += (*tokens)[random() % tokens->size()];
                text += k % 7 == 0 ? "\n" : k % 5 == 0 ? "\t " : " ";
            }
            ASSERT_GT(text.size(), std::size_t{1} << 20);  // long enough to be cut in chunks
            grid g = parse_asc_grid(text, "big.asc");
            std::vector<float> expected = stream_read(text, g.values.size());
            ASSERT_EQ(g.values.size(), std::size_t{ncols} * nrows);
            for (std::size_t k = 0; k < expected.size(); ++k)
                ASSERT_EQ(std::memcmp(&g.values[k], &expected[k], sizeof(float)), 0)
                    << "cell " << k << " with '" << failure << "', "
                    << (tokens == &plain ? "plain" : "awkward") << " words";
        }
    }
}

TEST(AscGridReading, Dimensions) {
    const struct {
        std::string text;
        int32_t ncols, nrows;
        std::size_t cells;
    } cases[] = {
        {"ncols 0\nnrows 5\n" + fixed_header_tail + "1 2 3", 0, 5, 0},
        {"ncols 4\nnrows 0\n", 4, 0, 0},
        {"ncols x\nnrows 5\n", 0, 0, 0},  // a failed read leaves nrows unread
        {"ncols 3\nnrows y\n", 3, 0, 0},
        {"ncols 3\n", 3, 0, 0},
        {"", 0, 0, 0},
        {"ncols 2\nnrows 2", 2, 2, 4},  // the header ends early: cells stay 0
    };
    for (const auto& c : cases) {
        grid g = parse_asc_grid(c.text, "dem.asc");
        EXPECT_EQ(g.ncols, c.ncols) << c.text;
        EXPECT_EQ(g.nrows, c.nrows) << c.text;
        EXPECT_EQ(g.values.size(), c.cells) << c.text;
    }
}

TEST(AscGridReading, RefusesNegativeAndOversizedGrids) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"ncols 4\nnrows -2\n", "dem.asc: vector too long (ncols 4 x nrows -2 is negative)"},
        {"ncols -4\nnrows 2\n", "dem.asc: vector too long (ncols -4 x nrows 2 is negative)"},
        {"ncols -4\nnrows -2\n", "dem.asc: negative grid dimensions (ncols -4, nrows -2)"},
        {"ncols -4\nnrows 0\n", "dem.asc: negative grid dimensions (ncols -4, nrows 0)"},
        {"ncols 65536\nnrows 32768\n",
         "dem.asc: ncols x nrows = 2147483648 cells, more than the 2147483647 a grid can hold"},
        {"ncols 2147483648\nnrows 1\n", "dem.asc: ncols is outside the range of a 32-bit integer"},
        {"ncols 1\nnrows -99999999999999999999\n",
         "dem.asc: nrows is outside the range of a 32-bit integer"},
    };
    for (const auto& c : cases) {
        try {
            parse_asc_grid(c.text, "dem.asc");
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::length_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(AscGridFiles, WrittenFileReadsBack) {
    scratch_folder folder;
    const std::vector<float> values = {0, 1, 2.5f, 10, 0.001f, 1234567.8f};
    write_asc_grid(values.data(), 3, 2, folder / "g.asc");
    EXPECT_EQ(read_file(folder / "g.asc"),
              testing::with_platform_line_ends(file_text(values, 3, 2)));
    grid g = read_asc_grid(folder / "g.asc");
    EXPECT_EQ(g.values, (std::vector<float>{0, 1, 2.5f, 10, 0.001f, 1234570.0f}));
}

TEST(AscGridFiles, LargeGridsWrittenInParallelBlocksKeepTheirOrder) {
    scratch_folder folder;
    for (int32_t ncols : {1, 7, 70000, 300}) {
        const int32_t nrows = 350000 / ncols;
        std::vector<float> values(static_cast<std::size_t>(ncols) * nrows);
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k) * 0.37f;
        write_asc_grid(values.data(), ncols, nrows, folder / "big.asc");
        EXPECT_EQ(read_file(folder / "big.asc"),
                  testing::with_platform_line_ends(file_text(values, ncols, nrows)))
            << ncols;
    }
}

TEST(AscGridFiles, WritingReplacesALongerFileAndLeavesNoTemporary) {
    scratch_folder folder;
    write_file(folder / "g.asc", std::string(10000, 'x'));
    const std::vector<float> values = {5};
    write_asc_grid(values.data(), 1, 1, folder / "g.asc");
    EXPECT_EQ(read_file(folder / "g.asc"),
              testing::with_platform_line_ends(file_text(values, 1, 1)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST(AscGridFiles, ErrorsNameTheFileAndTheReason) {
    scratch_folder folder;
    const std::vector<float> values = {5};
    std::filesystem::create_directory(folder / "a-folder.asc");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {folder / "missing/g.asc", testing::missing_folder_reason()},
        {folder / "a-folder.asc", testing::folder_in_the_way_reason()},
    };
    for (const auto& c : cases) {
        try {
            write_asc_grid(values.data(), 1, 1, c.path);
            ADD_FAILURE() << c.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot write grid file '" + c.path + "': " + c.reason);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    try {
        read_asc_grid(folder / "absent.asc");
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read grid file '" + (folder / "absent.asc") +
                                                 "': " + testing::missing_file_reason());
    }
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
