// The per-cell diffusion update, compiled for both the CUDA kernel (cuda_backend.cu) and the
// CPU path (cpu_stepper.cpp, row_kernels.cpp). Results must agree bit for bit, so the two fused
// steps are explicit fmaf calls and both compilers run with floating-point contraction off.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__CUDACC__)
#define INUNDRA_HOST_DEVICE __host__ __device__ __forceinline__
#else
#define INUNDRA_HOST_DEVICE inline
#endif

namespace inundra {

// Fixed diffusion coefficient (bit pattern 0x3C23D70A).
constexpr float diffusion_coefficient = 0.01f;

// The time step and cell size every run steps with, on every backend: their bits agree only
// while these are the same.
constexpr float step_dt = 1.0f;
constexpr float step_dx = 1.0f;

// The new depth of a cell from the start-of-step depths around it. `sum` holds the
// neighbours that exist, added left, right, up, down onto +0.0; missing ones add nothing.
// `divide` may be false only when dx * dx == 1: the numerator comes out of an FMA, so it is
// never a signalling NaN, and dividing it by 1 changes no bit.
template <bool divide = true>
INUNDRA_HOST_DEVICE float diffused_depth(float centre, float sum, float dt, float dx) {
    float numerator = fmaf(centre, -4.0f, sum);
    float lap = divide ? numerator / (dx * dx) : numerator;
    float rate = dt * diffusion_coefficient;
    float next = fmaf(rate, lap, centre);
    return next < 0.0f ? 0.0f : next;  // NaN and +inf pass unchanged
}

// The neighbours of column i that exist, in the fixed order left, right, up, down. `above`
// and `below` are the rows before and after `row`, null at the grid's edge.
INUNDRA_HOST_DEVICE float neighbour_sum(const float* above, const float* row, const float* below,
                                        int32_t i, int32_t nx) {
    float sum = 0.0f;
    if (i >= 1) sum = sum + row[i - 1];
    if (i < nx - 1) sum = sum + row[i + 1];
    if (above != nullptr) sum = sum + above[i];
    if (below != nullptr) sum = sum + below[i];
    return sum;
}

// The update of cell (i, j), 0 <= i < nx, 0 <= j < ny, reading `h` and nothing else.
INUNDRA_HOST_DEVICE float diffuse_cell(const float* h, int32_t i, int32_t j, int32_t nx, int32_t ny,
                                       float dt, float dx) {
    const float* row = h + j * nx;
    const float* above = j >= 1 ? row - nx : nullptr;
    const float* below = j < ny - 1 ? row + nx : nullptr;
    return diffused_depth(row[i], neighbour_sum(above, row, below, i, nx), dt, dx);
}

}  // namespace inundra
