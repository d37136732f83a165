// The inertial model's inputs from the case folder, read and checked before anything is
// written: the DEM's elevations and georeference, Manning's n, the initial depths, the sources'
// cells. Every error names the file (config.json or the grid) and the key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/inertial_backend.h"
#include "grid/asc_header.h"
#include "run/case_config.h"

namespace inundra {

struct source_cell {
    int64_t cell;  // row-major index, row 0 the north row
    time_series discharge_m3s;
};

struct inertial_inputs {
    inertial_grids grids;
    double dx = 0;                     // the cell size in metres, the same along both axes
    std::vector<source_cell> sources;  // in the order of config.json
    int64_t domain_cells = 0;
};

// Reads dem.asc whole (and dem.prj, which must not hold a geographic coordinate system), and
// the grid files `settings` names in `work_dir`.
inertial_inputs read_inertial_inputs(const inertial_settings& settings, const std::string& work_dir,
                                     const std::string& config_path,
                                     const platform::interrupt_check& on_interrupt);

// What output grids give cells outside the domain: with keep_georeference the DEM's NODATA, as
// the text a cell of it is written with, when that text reads back as the same float and no
// depth (0 or more) can take it; otherwise -9999. The header declares the same text.
struct outside_domain {
    std::string text;
    float value;
};
outside_domain outside_domain_of(const case_config& config, const asc_header& dem);

}  // namespace inundra
