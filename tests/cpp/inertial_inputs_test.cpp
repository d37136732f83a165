// The inertial model's inputs: the whole DEM read, grid files checked against its header,
// sources placed on cells, and every bad input an error naming its file and key.
#include "run/inertial_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "grid/asc_grid.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;
using testing::write_file;

// Checks .asc bodies as text through parse_asc_grid, then whole cases through
// read_inertial_inputs, which reads dem.asc and the grids the settings name from a scratch folder,
// so those files have to be written before the call. header describes 3 x 2 cells of side 10 from
// the corner (100, 200): x runs from 100 to 130, y from 200 to 220, and row 0 is the northern one,
// from y 210 up. It ends in a line feed, so a test can put the cells straight after it.
const std::string header =
    "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\n"
    "NODATA_value -9999\n";

TEST(AscGrid, CellsAreReadInFileOrderAsTheNearestFloats) {
    // 1e-50 lies far below the least float subnormal (about 1.4e-45) and becomes 0, not an error.
    // -9999 stays in cells as the number it is.
    const asc_grid grid = parse_asc_grid(header + "1 2.5 -9999\n0.1 1e-50 +3\n", "g");
    EXPECT_EQ(grid.header.ncols, 3);
    EXPECT_EQ(grid.cells, (std::vector<float>{1.0f, 2.5f, -9999.0f, 0.1f, 0.0f, 3.0f}));
    // Lines need not hold one row each.
    EXPECT_EQ(parse_asc_grid(header + "1 2 3 4\n5\n6", "g").cells.size(), 6u);
}

// GDAL's NODATA for float rasters: then, and only then, a NaN cell is one of its cells.
const std::string nan_header =
    "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\n"
    "NODATA_value nan\n";

TEST(AscGrid, NanCellsAreReadWhereTheNodataIsNan) {
    const asc_grid grid = parse_asc_grid(nan_header + "1 nan 3\n-nan NaN 6\n", "g");
    // A NaN equals nothing, itself included, so comparing whole vectors would fail even on a right
    // result.
    EXPECT_TRUE(std::isnan(grid.cells[1]) && std::isnan(grid.cells[3]) &&
                std::isnan(grid.cells[4]));
    EXPECT_EQ(grid.cells[5], 6.0f);
}

TEST(AscGrid, BadBodiesNameTheFile) {
    // Cells are counted from 1 over the whole body, so the x in the second row's middle is cell 5.
    // 1e39 is beyond the largest float (about 3.4e38) and refused, unlike the tiny 1e-50 above.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {header + "1 2 3\n4 5\n", "g: 5 cells, not the ncols x nrows = 6 the header gives"},
        {header + "1 2 3\n4 5 6 7\n", "g: more than the ncols x nrows = 6 cells"},
        {header + "1 2 3\n4 x 6\n", "g: 'x' is no number (cell 5)"},
        {header + "1 2 3\n4 nan 6\n", "g: 'nan' is no number (cell 5)"},
        {header + "1 2 3\n4 1e39 6\n", "g: '1e39' is no number (cell 5)"},
        {header + "1 2 3\n4 inf 6\n", "g: 'inf' is no number (cell 5)"},
        {nan_header + "1 2 3\n4 inf 6\n", "g: 'inf' is no number (cell 5)"},
        {"3\n2\n1 2 3 4 5 6\n", "g: the header must start with ncols and nrows"},
        // Counted without memory for the 1.6e9 cells the header claims.
        {"ncols 40000\nnrows 40000\n1 2 3\n",
         "g: 3 cells, not the ncols x nrows = 1600000000 the header gives"},
    };
    for (const auto& c : cases) {
        try {
            parse_asc_grid(c.text, "g");
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).find(c.message), 0u) << error.what();
        }
    }
}

inertial_settings settings_with(const std::string& manning_file = {}) {
    inertial_settings settings;
    settings.duration_s = 1;
    if (manning_file.empty())
        settings.manning_value = 0.5;
    else
        settings.manning_file = manning_file;
    return settings;
}

TEST(InertialInputs, TheDemsCellsAreTheDomainAndSourcesLieOnTheirCells) {
    scratch_folder folder;
    write_file(folder / "dem.asc", header + "1 2 -9999\n4 5 6\n");
    // The -9999 lies on the DEM's own NODATA cell, outside the domain, so no n is asked of it; on
    // a domain cell it is an error, as a case further down shows.
    write_file(folder / "n.asc", header + "0.1 0.2 -9999\n0.4 0.5 0.6\n");
    inertial_settings settings = settings_with("n.asc");
    // (125, 205) lies in column 2 of the southern row; (100, 210), on the corner of four cells,
    // in the one east and north of it.
    settings.sources.push_back({125, 205, time_series{{{0, 1}}}});
    settings.sources.push_back({100, 210, time_series{{{0, 1}}}});
    const inertial_inputs inputs =
        read_inertial_inputs(settings, folder.path.string(), "config.json", {});
    EXPECT_EQ(inputs.dx, 10);
    EXPECT_EQ(inputs.grids.domain, (std::vector<uint8_t>{1, 1, 0, 1, 1, 1}));
    // The NODATA cell holds 0 and not -9999, so only domain tells it from a cell that really has
    // 0.
    EXPECT_EQ(inputs.grids.z, (std::vector<float>{1, 2, 0, 4, 5, 6}));
    // The expected value is a product of two floats, because 0.04 rounded once to a float can
    // differ from it in the last bit.
    EXPECT_EQ(inputs.grids.n_squared[1], 0.2f * 0.2f);
    EXPECT_EQ(inputs.domain_cells, 5);
    ASSERT_EQ(inputs.sources.size(), 2u);
    // Column (125 - 100) / 10 = 2.5, so 2; row (220 - 205) / 10 = 1.5, so 1; cell 1 * 3 + 2 = 5.
    EXPECT_EQ(inputs.sources[0].cell, 5);
    // (220 - 210) / 10 is just 1, which rounded down would give row 1, but a point on the line
    // between two rows belongs to the northern one: row 0, cell 0.
    EXPECT_EQ(inputs.sources[1].cell, 0);
}

TEST(InertialInputs, NanCellsAreOutsideTheDomainWhereTheNodataIsNan) {
    scratch_folder folder;
    write_file(folder / "dem.asc", nan_header + "1 nan 3\n4 5 6\n");
    // The NaN falls on the DEM's own NaN cell, so no depth is needed there.
    write_file(folder / "h.asc", nan_header + "0 nan 0.5\n0 0 0\n");
    inertial_settings settings = settings_with();
    settings.initial_depth_file = "h.asc";
    const inertial_inputs inputs =
        read_inertial_inputs(settings, folder.path.string(), "config.json", {});
    EXPECT_EQ(inputs.grids.domain, (std::vector<uint8_t>{1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(inputs.grids.h[2], 0.5f);
    EXPECT_EQ(inputs.domain_cells, 5);
}

TEST(InertialInputs, BadInputsNameTheirFileAndKey) {
    // Messages here count cells from 0 within their row, unlike those of parse_asc_grid. x 131 is
    // past the east edge at 100 + 3 * 10 = 130, and (125, 219) falls in column 2 of row 0, the
    // -9999. With a cellsize of 1e-30 the source at (1, 1) is outside the grid too, so the cell
    // size must be refused before sources are placed.
    const struct {
        std::string dem;
        std::string prj;   // empty: none
        std::string grid;  // n.asc, when given
        double source_x, source_y;
        std::string message;
        std::string depths = {};  // h.asc as initial_depth, when given
    } cases[] = {
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 10\ndy 5\n1 2 3\n4 5 6\n", "", "", 1, 1,
         "dem.asc: the inertial model needs square cells"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1e-30\n1 2 3\n4 5 6\n", "", "", 1, 1,
         "dem.asc: the inertial model needs a cellsize from 0.001 to 1e+05 (in metres)"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1e30\n1 2 3\n4 5 6\n", "", "", 1, 1,
         "dem.asc: the inertial model needs a cellsize from 0.001 to 1e+05 (in metres)"},
        {header + "1 2 3\n4 5 6\n", "GEOGCS[\"WGS 84\"]", "", 101, 201,
         "dem.prj: a geographic coordinate system"},
        {header + "1 2 3\n4 5 6\n", "",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 200\ncellsize 10\n1 1 1\n1 1 1\n", 101, 201,
         "n.asc (manning in config.json): its header must give the size and georeference"},
        {header + "1 2 3\n4 5 6\n", "", header + "1 1 1\n1 -9999 1\n", 101, 201,
         "n.asc (manning in config.json): every cell of the DEM's domain needs an n above 0"},
        // Finite cells beyond what the float32 steps can take without overflowing.
        {header + "1 3e38 3\n4 -3e38 6\n", "", "", 101, 201,
         "dem.asc: the inertial model needs elevations from -1e+05 to 1e+05 m (or NODATA), "
         "and cell 1 of row 0 has 3e+38"},
        {header + "1 2 3\n4 5 6\n", "", header + "1 1 1\n1 1e20 1\n", 101, 201,
         "n.asc (manning in config.json): every cell of the DEM's domain needs an n above 0 and "
         "at most 1, and cell 1 of row 1 has none"},
        {nan_header + "1 2 3\n4 5 6\n", "", nan_header + "1 1 1\n1 nan 1\n", 101, 201,
         "n.asc (manning in config.json): every cell of the DEM's domain needs an n above 0"},
        {header + "1 2 3\n4 5 6\n", "", "", 101, 201,
         "h.asc (initial_depth in config.json): every cell of the DEM's domain needs a depth "
         "from 0 to 20000, and cell 2 of row 0 has none",
         header + "0 0 3e38\n0 0 0\n"},
        {header + "1 2 3\n4 5 6\n", "", "", 131, 201,
         "config.json: sources[0]: x 131, y 201 lies outside the DEM"},
        {header + "1 2 -9999\n4 5 6\n", "", "", 125, 219,
         "config.json: sources[0]: x 125, y 219 lies on a NODATA cell"},
    };
    for (const auto& c : cases) {
        // A folder for each case, so that a dem.prj or n.asc of an earlier one is not picked up.
        scratch_folder folder;
        write_file(folder / "dem.asc", c.dem);
        if (!c.prj.empty()) write_file(folder / "dem.prj", c.prj);
        if (!c.grid.empty()) write_file(folder / "n.asc", c.grid);
        // With no n.asc written the settings must not name one, or the missing file would hide the
        // error the case is about.
        inertial_settings settings = settings_with(c.grid.empty() ? "" : "n.asc");
        if (!c.depths.empty()) {
            write_file(folder / "h.asc", c.depths);
            settings.initial_depth_file = "h.asc";
        }
        settings.sources.push_back({c.source_x, c.source_y, time_series{{{0, 1}}}});
        try {
            read_inertial_inputs(settings, folder.path.string(), "config.json", {});
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            // The piece may stand anywhere in the message, so the table need not spell out what
            // comes before the file name.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace inundra
