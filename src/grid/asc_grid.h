// The whole of an ASCII grid file, header and cells, for a model that reads its elevations and
// other grids; the header alone is asc_header.h's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "grid/asc_header.h"
#include "platform/files.h"

namespace inundra {

struct asc_grid {
    asc_header header;
    // ncols x nrows values, row 0 the north row, each the float nearest its text.
    std::vector<float> cells;
};

// The grid in `text`. Throws std::invalid_argument naming `source_name` for a header without
// keywords, a cell that is no number (infinity included, and NaN unless the header's
// NODATA_value is NaN, when NaN cells are NODATA cells), or a count of cells other
// than ncols x nrows; and the errors of parse_asc_header.
asc_grid parse_asc_grid(std::string_view text, const std::string& source_name);

// The same for a file; std::runtime_error naming it when it cannot be read.
asc_grid read_asc_grid(const std::string& path, const platform::interrupt_check& on_interrupt);

}  // namespace inundra
