// The grid every subsystem shares: row-major float32 cells, cell (i, j) at j * ncols + i.
#pragma once

#include <cstdint>
#include <vector>

namespace inundra {

struct grid {
    int32_t ncols = 0;
    int32_t nrows = 0;
    std::vector<float> values;
};

}  // namespace inundra
