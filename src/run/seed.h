// Where the water starts: one cell of depth 10 at index (ncols / 2) * nrows + nrows / 2 of the
// row-major grid (integer divisions), every other cell dry.
#pragma once

#include <cstdint>

namespace inundra {

constexpr float seed_depth = 10.0f;

inline int64_t seed_index(int32_t ncols, int32_t nrows) {
    return int64_t{ncols / 2} * nrows + nrows / 2;
}

}  // namespace inundra
