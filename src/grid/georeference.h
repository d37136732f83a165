// Where a grid lies on the ground, as a DEM's header and the projection file beside it say:
// the lower-left corner (or the centre of the lower-left cell), the cell size (or sizes), the
// no-data value. Read into checked numbers and written back as the DEM spelt them, so that
// grids written with it lie exactly on the DEM.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grid/asc_header.h"
#include "platform/files.h"

namespace inundra {

struct georeference_line {
    header_line text;  // as the DEM wrote it
    double value;
};

struct georeference {
    std::vector<georeference_line> lines;   // in the DEM's order
    std::optional<std::string> projection;  // the DEM's .prj, when it has one
    // The .prj is there but is no projection file to copy: the line saying so.
    std::optional<std::string> projection_warning;

    // The no-data value, when the DEM gives one.
    std::optional<double> nodata() const;
    // The lines with the no-data value written as `nodata_text` instead of the DEM's.
    std::vector<header_line> header_lines(const std::optional<std::string>& nodata_text) const;
};

// The number a header value spells, in any locale; nothing when it spells none whole. A number
// too small for a double is the 0 it rounds to, as GIS tools read it; one too large is refused.
std::optional<double> header_number(const std::string& text);

// The georeference of the DEM at `dem_path`, whose header is `header`. Throws
// std::invalid_argument naming the DEM when the header lacks the corner or centre lines or the
// cell size, or a value is no number (a corner or cell size must be finite, a cell size above 0).
// Its .prj is read as read_projection_file() reads it, once.
georeference read_georeference(const asc_header& header, const std::string& dem_path,
                               const platform::interrupt_check& on_interrupt = {});

// The projection file of a grid, by name or path: "h_0.asc" -> "h_0.prj".
std::string projection_name_beside(const std::string& asc_name);

// Writes `projection` as the projection file beside the grid `asc_name` in `folder`.
void write_projection(const std::string& projection, const platform::folder_handle& folder,
                      const std::string& asc_name);

}  // namespace inundra
