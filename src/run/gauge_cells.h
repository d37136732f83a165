// Where the gauges of config.json lie in the grid: map coordinates through the DEM's
// georeference, each cell checked against the grid and against the DEM's NODATA cells.
#pragma once

#include <string>
#include <vector>

#include "grid/asc_header.h"
#include "platform/files.h"
#include "record/step_record.h"
#include "run/record_config.h"

namespace inundra {

// The cell of each gauge, in the same order. A cell holds the points from its lower-left corner
// up to, not including, its upper and right edges. Throws std::invalid_argument naming
// `config_path` and the gauge for one outside the grid or on a cell the DEM holds as NODATA
// (the DEM's values are read only when it has a NODATA_value and there are gauges), and for
// gauges in map coordinates when the DEM's header does not place the grid.
std::vector<gauge_cell> gauge_cells(const std::vector<gauge_config>& gauges, const asc_header& dem,
                                    const std::string& dem_path, const std::string& config_path,
                                    const platform::interrupt_check& on_interrupt);

// The values of the cells `indices` (row-major, ascending) of the ASCII grid `text` whose header
// is `header`, as its words spell them; nothing for a cell the file does not reach.
std::vector<std::optional<double>> asc_cell_values(std::string_view text,
                                                   const std::vector<int64_t>& indices);

}  // namespace inundra
