// Binary float grids: the cells' exact bits, little-endian, row 0 first, whatever the window;
// the .hdr beside them with the header a .hdr reader places as the ASCII grid's.
#include "grid/flt_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

namespace inundra {
namespace {

using testing::bits_of;
using testing::float_from_bits;
using testing::held_folder;
using testing::read_file;
using testing::scratch_folder;

// The bytes of `values` as float32 little-endian, spelt out byte by byte.
std::string little_endian_bytes(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        const uint32_t bits = bits_of(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>(bits >> shift & 0xFF);
    }
    return bytes;
}

// An ncols x nrows grid that is +0.0 outside `box` and holds `special` values inside it, cycled.
std::vector<float> grid_with(int32_t ncols, int32_t nrows, const cell_box& box,
                             const std::vector<float>& special) {
    std::vector<float> values(static_cast<std::size_t>(ncols) * nrows, 0.0f);
    std::size_t next = 0;
    for (int32_t j = box.row_begin; j < box.row_end; ++j)
        for (int32_t i = box.col_begin; i < box.col_end; ++i)
            values[static_cast<std::size_t>(j) * ncols + i] = special[next++ % special.size()];
    return values;
}

// Values whose bits a text form or a careless copy would change.
const std::vector<float> special_values = {
    -0.0f,
    float_from_bits(0x7FC12345),  // a quiet NaN with a payload
    float_from_bits(0xFFA00001),  // a signalling NaN, negative
    float_from_bits(0x00000001),  // the least subnormal
    float_from_bits(0x807FFFFF),  // the greatest subnormal, negative
    float_from_bits(0x0A0A0A0A),  // four line feeds, which a text file would turn to "\r\n"
    float_from_bits(0x0D0A0D0A),
    std::numeric_limits<float>::infinity(),
    9.6f,
    0.1f,
};

TEST(FltGridFiles, TheCellsBitForBitWhateverTheWindow) {
    const struct {
        int32_t ncols, nrows;
        cell_box box;
    } cases[] = {
        {4, 5, {1, 3, 1, 3}},            // dry rows above and below, dry cells either side
        {4, 5, {0, 5, 0, 4}},            // the whole grid
        {4, 5, {2, 4, 0, 4}},            // whole rows
        {4, 5, {4, 5, 3, 4}},            // the last cell
        {4, 5, {}},                      // dry: nothing to look at
        {1000, 700, {3, 690, 5, 990}},   // rows gathered in several writes
        {300000, 3, {1, 2, 7, 299999}},  // rows wider than one write
        {300000, 2, {0, 2, 0, 300000}},  // whole rows wider than one write
    };
    for (const auto& c : cases) {
        const std::vector<float> values = grid_with(c.ncols, c.nrows, c.box, special_values);
        scratch_folder folder;
        flt_grid_writer writer(c.ncols, c.nrows);
        writer.write(window_of(values.data(), c.ncols, c.box),
                     held_folder(testing::utf8(folder.path)), "h_0.flt");
        EXPECT_TRUE(read_file(folder / "h_0.flt") == little_endian_bytes(values))
            << c.ncols << " x " << c.nrows << ", box from row " << c.box.row_begin;
        EXPECT_EQ(read_file(folder / "h_0.hdr"),
                  testing::with_platform_line_ends(flt_header_text(c.ncols, c.nrows)));
    }
}

// The snapshot writer hands over a copy of the box alone, its rows `box.cols()` apart.
TEST(FltGridFiles, AWindowWhoseRowsLieCloserThanTheGrids) {
    const int32_t ncols = 6, nrows = 4;
    const cell_box box{1, 3, 2, 5};
    const std::vector<float> copy = {1, 2, 3, -0.0f, 5, 6};
    scratch_folder folder;
    flt_grid_writer(ncols, nrows)
        .write({copy.data(), box.cols(), box}, held_folder(testing::utf8(folder.path)), "g.flt");
    std::vector<float> expected(static_cast<std::size_t>(ncols) * nrows, 0.0f);
    expected[1 * ncols + 2] = 1;
    expected[1 * ncols + 3] = 2;
    expected[1 * ncols + 4] = 3;
    expected[2 * ncols + 2] = -0.0f;
    expected[2 * ncols + 3] = 5;
    expected[2 * ncols + 4] = 6;
    EXPECT_TRUE(read_file(folder / "g.flt") == little_endian_bytes(expected));
}

TEST(FltGridFiles, TheHeaderAsAHdrReaderPlacesTheAsciiGrid) {
    const struct {
        std::vector<header_line> georeference;  // empty: the fixed header
        std::string lines;                      // between the dimensions and the byte order
    } cases[] = {
        {{}, "xllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n"},
        {{{"xllcorner", "412345.5"},
          {"yllcorner", "5123456.25"},
          {"cellsize", "30"},
          {"NODATA_value", "-32768"}},
         "xllcorner 412345.5\nyllcorner 5123456.25\ncellsize 30\nNODATA_value -32768\n"},
        // As the DEM spelt them, in any letter case, without a NODATA_value.
        {{{"XLLCORNER", "+1e3"}, {"YLLCORNER", "-2.50"}, {"CELLSIZE", "0.5"}},
         "XLLCORNER +1e3\nYLLCORNER -2.50\nCELLSIZE 0.5\n"},
        // Centres become the corner half a cell away, computed as GDAL's ASCII grid reader does.
        {{{"xllcenter", "412360.5"},
          {"yllcenter", "5123471.3"},
          {"cellsize", "25.3"},
          {"NODATA_value", "-9999"}},
         "xllcorner 412347.85\nyllcorner 5123458.649999999\ncellsize 25.3\nNODATA_value -9999\n"},
        {{{"XLLCENTER", "0.1"}, {"YLLCENTER", "0.7"}, {"DX", "0.3"}, {"DY", "0.25"}},
         "xllcorner -0.04999999999999999\nyllcorner 0.575\nxdim 0.3\nydim 0.25\n"},
        {{{"xllcorner", "500000"}, {"yllcorner", "4600020"}, {"dx", "30"}, {"dy", "25"}},
         "xllcorner 500000\nyllcorner 4600020\nxdim 30\nydim 25\n"},
        // Centres too small for a double are the 0 they round to, as the DEM's reader takes them.
        {{{"xllcenter", "1e-400"}, {"yllcenter", "-1e-400"}, {"cellsize", "2"}},
         "xllcorner -1\nyllcorner -1\ncellsize 2\n"},
    };
    for (const auto& c : cases) {
        const std::string text =
            flt_header_text(5, 4, c.georeference.empty() ? nullptr : &c.georeference);
        EXPECT_EQ(text, "ncols 5\nnrows 4\n" + c.lines + "byteorder LSBFIRST\n");
    }
}

TEST(FltGridFiles, TheHeaderLiesBesideTheCells) {
    EXPECT_EQ(header_name_beside("h_500.flt"), "h_500.hdr");
    EXPECT_EQ(header_name_beside("h_final.flt"), "h_final.hdr");
    EXPECT_EQ(header_name_beside("out.d/grid"), "out.d/grid.hdr");
}

TEST(FltGridFiles, ErrorsNameTheFileAndTheReason) {
    const std::vector<float> values = {5};
    for (const char* in_the_way : {"h_0.flt", "h_0.hdr"}) {
        scratch_folder folder;
        std::filesystem::create_directory(folder.path / in_the_way);
        try {
            flt_grid_writer(1, 1).write(whole_grid_window(values.data(), 1, 1),
                                        held_folder(testing::utf8(folder.path)), "h_0.flt");
            ADD_FAILURE() << in_the_way;
        } catch (const std::runtime_error& error) {
            const std::string what =
                std::string(in_the_way) == "h_0.flt" ? "grid file" : "grid header file";
            EXPECT_EQ(std::string(error.what()), "cannot write " + what + " '" +
                                                     (folder / in_the_way) +
                                                     "': " + testing::folder_in_the_way_reason());
        }
    }
}

// A header that cannot be put in place (here a folder holds its name; inodes running out alike)
// must not leave the cells standing without it; the header goes first, so a kill between the
// two renames leaves a header alone at most, as a grid whose rename fails does.
TEST(FltGridFiles, AGridFileNeverStandsWithoutItsHeader) {
    const struct {
        const char* in_the_way;
        std::vector<std::string> left;
    } cases[] = {
        {"h_0.hdr", {"h_0.hdr"}},
        {"h_0.flt", {"h_0.flt", "h_0.hdr"}},
    };
    const std::vector<float> values = {5};
    for (const auto& c : cases) {
        scratch_folder folder;
        std::filesystem::create_directory(folder.path / c.in_the_way);
        EXPECT_THROW(
            flt_grid_writer(1, 1).write(whole_grid_window(values.data(), 1, 1),
                                        held_folder(testing::utf8(folder.path)), "h_0.flt"),
            std::runtime_error);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path))
            names.push_back(testing::utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.left) << c.in_the_way;
    }
}

}  // namespace
}  // namespace inundra
