// Recognising the header of an ASCII grid file as GIS tools write it: the keywords in any
// letter case, ncols and nrows in either order, five to seven lines. Where the keywords are
// not recognised the header is read by position: two dimension lines, then four skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "grid/grid.h"

namespace inundra {

struct asc_header_layout {
    bool nrows_first = false;  // the first line holds nrows, the second ncols
    int lines = 6;             // lines before the values
    std::vector<header_line> georeference;
};

asc_header_layout recognise_asc_header(std::string_view text);

// A header keyword as the reader compares it: in lower case ("NODATA_value" -> "nodata_value").
std::string keyword_in_lower_case(std::string_view word);

}  // namespace inundra
