// The DEM's georeference as output grids carry it: checked numbers, written back as the DEM
// spelt them, with a no-data value no depth can take.
#include "grid/georeference.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "run/grid_output.h"
#include "test_files.h"

namespace inundra {
namespace {

asc_header header_of(const std::string& lines) {
    return *parse_asc_header("ncols 5\nnrows 4\n" + lines + "1 2 3\n", true, "dem.asc");
}

std::vector<std::string> written(const georeference& geo,
                                 const std::optional<std::string>& nodata = std::nullopt) {
    std::vector<std::string> out;
    for (const header_line& line : geo.header_lines(nodata))
        out.push_back(line.keyword + " " + line.value);
    return out;
}

// Any value from 0 to 10 can be a depth; a DEM's no-data value there would mark dry or wet
// cells as no data in a GIS.
TEST(Georeference, ANodataValueADepthCouldTakeIsReplaced) {
    const struct {
        const char* dem_value;  // nullptr: no NODATA_value line
        const char* written;
    } cases[] = {
        {"-9999", "-9999"},
        {"-32768", "-32768"},
        {"0", "-9999"},
        {"-0", "-9999"},
        {"0.0", "-9999"},
        {"5", "-9999"},
        {"10", "-9999"},
        {"1e-45", "-9999"},
        {"10.0001", "10.0001"},
        {"3.4e38", "3.4e38"},
        {"nan", "nan"},
        {"-1e-30", "-1e-30"},
        // Too small for a double: the 0 GIS tools read.
        {"1e-400", "-9999"},
        {"-1e-400", "-9999"},
        {"0.000001e-320", "-9999"},
        {"100000e-330", "-9999"},
        {"2e-324", "-9999"},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::string nodata =
            c.dem_value ? std::string("NODATA_value ") + c.dem_value + "\n" : std::string();
        testing::scratch_folder folder;
        const georeference geo = read_georeference(
            header_of("xllcorner 500000.5\nyllcorner 4600000\ncellsize 30\n" + nodata),
            folder / "dem.asc");
        const std::optional<double> value = geo.nodata();
        const bool clashes = value && a_depth_could_be(*value);
        std::vector<std::string> expected = {"xllcorner 500000.5", "yllcorner 4600000",
                                             "cellsize 30"};
        if (c.written) expected.push_back(std::string("NODATA_value ") + c.written);
        EXPECT_EQ(written(geo, clashes ? std::optional(nodata_no_depth_takes) : std::nullopt),
                  expected)
            << (c.dem_value ? c.dem_value : "none");
    }
}

TEST(Georeference, ValuesMustBeNumbers) {
    const struct {
        const char* lines;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"XLLCENTER 412360.5\nYLLCENTER +5123471.25\nDX 30\nDY 25\n", nullptr},
        {"xllcorner east\nyllcorner 0\ncellsize 30\n",
         "keep_georeference needs a number for xllcorner, not 'east'"},
        {"xllcorner 0\nyllcorner 0\ncellsize 0\n",
         "keep_georeference needs a number for cellsize above 0, not '0'"},
        {"xllcorner 0\nyllcorner 0\ndx 30\ndy -25\n",
         "keep_georeference needs a number for dy above 0, not '-25'"},
        {"xllcorner inf\nyllcorner 0\ncellsize 1\n",
         "keep_georeference needs a number for xllcorner, not 'inf'"},
        {"xllcorner 1,5\nyllcorner 0\ncellsize 1\n",
         "keep_georeference needs a number for xllcorner, not '1,5'"},
        // Too large for a double: refused, as a value no reader agrees on; too small: its 0.
        {"xllcorner 1e400\nyllcorner 0\ncellsize 1\n",
         "keep_georeference needs a number for xllcorner, not '1e400'"},
        {"xllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1e400\n",
         "keep_georeference needs a number for NODATA_value, not '-1e400'"},
        {"xllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 0.0001e313\n",
         "keep_georeference needs a number for NODATA_value, not '0.0001e313'"},
        {"xllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 0.00001e313\n", nullptr},
        {"xllcorner 1e-400\nyllcorner -1E-99999999999999999999\ncellsize 1\n", nullptr},
        {"xllcorner 0\nyllcorner 0\ncellsize 1e-400\n",
         "keep_georeference needs a number for cellsize above 0, not '1e-400'"},
        {"xllcorner 0\ncellsize 1\n",
         "keep_georeference needs the grid's xllcorner or xllcenter, yllcorner or yllcenter and "
         "cellsize lines, and this header has not all of them"},
        // A corner beside a centre: GDAL would place the .asc and the .hdr apart.
        {"XLLCENTER 100\nYLLCORNER 200\ncellsize 0.001\n",
         "keep_georeference needs both corner lines (xllcorner, yllcorner) or both centre lines "
         "(xllcenter, yllcenter), and this header has XLLCENTER with YLLCORNER"},
        {"yllcenter 200\nxllcorner 100\ndx 1\ndy 2\n",
         "keep_georeference needs both corner lines (xllcorner, yllcorner) or both centre lines "
         "(xllcenter, yllcenter), and this header has xllcorner with yllcenter"},
        {"xllcorner 0\nXLLCENTER 5\nyllcorner 0\ncellsize 1\n",
         "keep_georeference needs both corner lines (xllcorner, yllcorner) or both centre lines "
         "(xllcenter, yllcenter), and this header has both xllcorner and XLLCENTER"},
        {"xllcenter 0\nyllcenter 0\nyllcorner 5\ncellsize 1\n",
         "keep_georeference needs both corner lines (xllcorner, yllcorner) or both centre lines "
         "(xllcenter, yllcenter), and this header has both yllcorner and yllcenter"},
    };
    for (const auto& c : cases) {
        testing::scratch_folder folder;
        try {
            read_georeference(header_of(c.lines), folder / "dem.asc");
            EXPECT_EQ(c.message, nullptr) << c.lines;
        } catch (const std::invalid_argument& error) {
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_EQ(std::string(error.what()), (folder / "dem.asc") + ": " + c.message);
        }
    }
}

TEST(Georeference, ProjectionFileNames) {
    EXPECT_EQ(projection_name_beside("h_0.asc"), "h_0.prj");
    EXPECT_EQ(projection_name_beside("/cases/a.b/dem.asc"), "/cases/a.b/dem.prj");
    EXPECT_EQ(projection_name_beside("/cases/a.b/dem"), "/cases/a.b/dem.prj");
}

}  // namespace
}  // namespace inundra
