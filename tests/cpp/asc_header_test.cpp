// Headers as GIS tools write them: read by keyword where the keywords are recognised, by
// position as before where they are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/asc_grid.h"

namespace inundra {
namespace {

const std::string six_values = "1 2 3\n4 5 6\n";

struct header_case {
    const char* name;
    std::string header;
    int32_t ncols, nrows;
    std::vector<float> values;
    std::vector<std::string> georeference;  // "keyword value" as kept
};

std::vector<std::string> kept(const grid& g) {
    std::vector<std::string> lines;
    for (const header_line& line : g.georeference) lines.push_back(line.keyword + " " + line.value);
    return lines;
}

TEST(AscHeader, KeywordsInAnyCaseAndOrderAndFiveToSevenLines) {
    const std::vector<float> read = {1, 2, 3, 4, 5, 6};
    const header_case cases[] = {
        {"standard",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n",
         3,
         2,
         read,
         {"xllcorner 0", "yllcorner 0", "cellsize 1", "NODATA_value -9999"}},
        {"nrows first",
         "NROWS 2\nNCOLS 3\nXLLCORNER 5\nYLLCORNER 6\nCELLSIZE 30\nNODATA_VALUE -1\n",
         3,
         2,
         read,
         {"XLLCORNER 5", "YLLCORNER 6", "CELLSIZE 30", "NODATA_VALUE -1"}},
        {"mixed case",
         "nCols 3\nNRows 2\nXllCenter 0.5\nyllCENTER 0.5\nCellSize 1\nNoData_Value 0\n",
         3,
         2,
         read,
         {"XllCenter 0.5", "yllCENTER 0.5", "CellSize 1", "NoData_Value 0"}},
        {"five lines",
         "ncols        3\nnrows        2\nxllcorner    500000.000000000000\n"
         "yllcorner    4600000.000000000000\ncellsize     30.000000000000\n",
         3,
         2,
         read,
         {"xllcorner 500000.000000000000", "yllcorner 4600000.000000000000",
          "cellsize 30.000000000000"}},
        {"five lines, rows start with a blank",
         "ncols 3\r\nnrows 2\r\nxllcorner 1\r\nyllcorner 2\r\n"
         "cellsize 3\r\n",
         3,
         2,
         read,
         {"xllcorner 1", "yllcorner 2", "cellsize 3"}},
        {"seven lines: dx and dy",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 30\ndy 25\n"
         "NODATA_value -9\n",
         3,
         2,
         read,
         {"xllcorner 0", "yllcorner 0", "dx 30", "dy 25", "NODATA_value -9"}},
    };
    for (const auto& c : cases) {
        const std::string rows = std::string(c.name).find("blank") != std::string::npos
                                     ? " 1 2 3\r\n 4 5 6\r\n"
                                     : six_values;
        const grid g = parse_asc_grid(c.header + rows, "dem.asc");
        EXPECT_EQ(g.ncols, c.ncols) << c.name;
        EXPECT_EQ(g.nrows, c.nrows) << c.name;
        EXPECT_EQ(g.values, c.values) << c.name;
        EXPECT_EQ(kept(g), c.georeference) << c.name;
    }
}

// Files whose keywords are not all recognised read exactly as the reader by position read
// them: lines 1 and 2 give the dimensions, lines 3 to 6 are skipped whole.
TEST(AscHeader, UnrecognisedHeadersAreReadByPosition) {
    const struct {
        const char* name;
        std::string text;
        int32_t ncols, nrows;
        std::vector<float> values;
    } cases[] = {
        {"other first words",
         "width 3\nheight 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnd 0\n" + six_values,
         3,
         2,
         {1, 2, 3, 4, 5, 6}},
        {"numbers where the georeference should be",
         "ncols 3\nnrows 2\n0\n0\n1\n-9999\n" + six_values,
         3,
         2,
         {1, 2, 3, 4, 5, 6}},
        {"an unknown line among the keywords",
         "ncols 3\nnrows 2\nxllcorner 0\nfoo 0\n"
         "cellsize 1\nNODATA_value 0\n" +
             six_values,
         3,
         2,
         {1, 2, 3, 4, 5, 6}},
        {"two recognised lines, then values",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\n" + six_values + "7 8 9\n10 11 12\n",
         3,
         2,
         {7, 8, 9, 10, 11, 12}},
        {"nrows first by a word the reader does not know",
         "rows 2\nncols 3\na\nb\nc\nd\n" + six_values,
         2,
         3,
         {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        const grid g = parse_asc_grid(c.text, "dem.asc");
        EXPECT_EQ(g.ncols, c.ncols) << c.name;
        EXPECT_EQ(g.nrows, c.nrows) << c.name;
        EXPECT_EQ(g.values, c.values) << c.name;
    }
}

TEST(AscHeader, ErrorsNameTheDimensionAsTheFileOrdersIt) {
    try {
        parse_asc_grid("nrows 99999999999\nncols 3\n", "dem.asc");
        ADD_FAILURE();
    } catch (const std::length_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "dem.asc: nrows is outside the range of a 32-bit integer");
    }
}

TEST(AscHeader, WrittenWithTheKeptGeoreference) {
    const std::vector<header_line> georeference = {
        {"XLLCENTER", "412360.5"}, {"YLLCENTER", "5123471.25"}, {"CELLSIZE", "30"}};
    std::string text;
    append_asc_header(text, 5, 4, &georeference);
    EXPECT_EQ(text, "ncols 5\nnrows 4\nXLLCENTER 412360.5\nYLLCENTER 5123471.25\nCELLSIZE 30\n");
    text.clear();
    append_asc_header(text, 5, 4);
    EXPECT_EQ(text,
              "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n");
}

}  // namespace
}  // namespace inundra
