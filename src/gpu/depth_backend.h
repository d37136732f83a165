// The seam between the time loop and whatever advances the depth: the CUDA device
// (cuda_backend.cu) or the CPU (cpu_backend.cpp). The driver picks one table per run and
// never branches on it again.
#pragma once

#include <cstdint>

namespace inundra {

// Grids placed where a backend steps them. Two depth buffers, because every cell of a step
// must read start-of-step depths: a step reads `d_h` and writes `d_h_next`, then they swap.
struct device_grids {
    float* d_h = nullptr;
    float* d_h_next = nullptr;
    float* d_dem = nullptr;  // the update rule never reads it; only the device keeps a copy
    int32_t ncols = 0;
    int32_t nrows = 0;
};

struct depth_backend {
    const char* name;
    // Allocates and fills the grids; on failure releases what it made and throws.
    device_grids (*upload_grids)(const float* h, const float* dem, int32_t ncols, int32_t nrows);
    // Advances the depth by `steps` steps; every step has finished on return.
    void (*advance_steps)(device_grids& grids, int64_t steps);
    // Copies the depth after the last finished step into `h`.
    void (*download_depth)(const device_grids& grids, float* h);
    // Frees the grids and leaves them empty; safe on empty grids. May throw after freeing.
    void (*release_grids)(device_grids& grids);
};

const depth_backend& cpu_backend();
// Null when the module was built without CUDA.
const depth_backend* cuda_backend();

// Bytes of one grid: the cell count widened to 64 bits, times 4.
inline uint64_t grid_bytes(int32_t ncols, int32_t nrows) {
    return static_cast<uint64_t>(int64_t{ncols} * nrows) * sizeof(float);
}

}  // namespace inundra
