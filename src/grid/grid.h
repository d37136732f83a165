// The grid every subsystem shares: row-major float32 cells, cell (i, j) at j * ncols + i.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inundra {

// A header line that places a grid on the ground (xllcorner, cellsize, NODATA_value, ...),
// its keyword and value as the file wrote them.
struct header_line {
    std::string keyword;
    std::string value;
};

struct grid {
    int32_t ncols = 0;
    int32_t nrows = 0;
    std::vector<float> values;
    // The lines after the dimensions whose keywords were recognised, in file order.
    std::vector<header_line> georeference;
};

}  // namespace inundra
