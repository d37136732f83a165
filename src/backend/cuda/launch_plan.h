// How one diffusion step is cut into kernel launches. Blocks are 16 x 16 threads, and a launch
// may have at most 65535 block rows, so a grid of more than 1,048,560 rows takes several
// launches per step, each from its first row on. Plain C++, so the plan is tested on the host.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace inundra {

constexpr uint32_t launch_block_side = 16;
constexpr uint32_t most_block_rows_per_launch = 65535;

struct kernel_launch {
    uint32_t blocks_x;
    uint32_t blocks_y;
    int32_t first_row;
};

inline std::vector<kernel_launch> plan_launches(int32_t ncols, int32_t nrows) {
    std::vector<kernel_launch> launches;
    if (ncols <= 0 || nrows <= 0) return launches;
    const uint32_t blocks_x = (static_cast<uint32_t>(ncols) + 15u) >> 4;
    const uint32_t block_rows = (static_cast<uint32_t>(nrows) + 15u) >> 4;
    for (uint32_t first_block = 0; first_block < block_rows;
         first_block += most_block_rows_per_launch) {
        const uint32_t blocks_y = std::min(most_block_rows_per_launch, block_rows - first_block);
        launches.push_back(
            {blocks_x, blocks_y, static_cast<int32_t>(first_block * launch_block_side)});
    }
    return launches;
}

}  // namespace inundra
