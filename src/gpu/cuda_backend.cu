// The depth backend on a CUDA device: the kernel cuda_diffuse and its host side.
// The per-cell rule it shares with the CPU path is diffusion_rule.h.
#include <cuda_runtime.h>

#include <utility>

#include "gpu/cuda_check.h"
#include "gpu/depth_backend.h"
#include "gpu/diffusion_rule.h"

namespace inundra {

// One thread per cell. `h` holds the depths at the start of the step and is only read,
// so no thread can see a depth another thread has already replaced. `dem` and `reserved`
// are passed on every launch and read by nothing.
__global__ void cuda_diffuse(const float* h, float* h_next, const float* dem, int nx, int ny,
                             float dt, float dx, float reserved) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (i >= nx || j >= ny) return;
    h_next[j * nx + i] = diffuse_cell(h, i, j, nx, ny, dt, dx);
}

namespace {

constexpr unsigned block_side = 16;
constexpr float step_dt = 1.0f;
constexpr float step_dx = 1.0f;
constexpr float step_reserved = 1.0f;

void cuda_release_grids(device_grids& grids) {
    // Free all three before reporting the first failure.
    cudaError_t results[] = {cudaFree(grids.d_h), cudaFree(grids.d_dem),
                             cudaFree(grids.d_h_next)};
    grids = device_grids{};
    for (cudaError_t result : results) INUNDRA_CUDA_CHECK(result);
}

device_grids cuda_upload_grids(const float* h, const float* dem, int32_t ncols, int32_t nrows) {
    const std::size_t bytes = grid_bytes(ncols, nrows);
    device_grids grids;
    grids.ncols = ncols;
    grids.nrows = nrows;
    try {
        INUNDRA_CUDA_CHECK(cudaMalloc(&grids.d_h, bytes));
        INUNDRA_CUDA_CHECK(cudaMalloc(&grids.d_dem, bytes));
        INUNDRA_CUDA_CHECK(cudaMalloc(&grids.d_h_next, bytes));
        INUNDRA_CUDA_CHECK(cudaMemcpy(grids.d_h, h, bytes, cudaMemcpyHostToDevice));
        INUNDRA_CUDA_CHECK(cudaMemcpy(grids.d_dem, dem, bytes, cudaMemcpyHostToDevice));
    } catch (...) {
        try {
            cuda_release_grids(grids);
        } catch (...) {
        }
        throw;
    }
    return grids;
}

void launch_diffusion_step(device_grids& grids) {
    const dim3 block(block_side, block_side, 1);
    const dim3 blocks((static_cast<unsigned>(grids.ncols) + 15u) >> 4,
                      (static_cast<unsigned>(grids.nrows) + 15u) >> 4, 1);
    cuda_diffuse<<<blocks, block>>>(grids.d_h, grids.d_h_next, grids.d_dem, grids.ncols,
                                    grids.nrows, step_dt, step_dx, step_reserved);
    INUNDRA_CUDA_CHECK(cudaGetLastError());
}

void cuda_advance_steps(device_grids& grids, int64_t steps) {
    for (int64_t step = 0; step < steps; ++step) {
        launch_diffusion_step(grids);
        INUNDRA_CUDA_CHECK(cudaDeviceSynchronize());
        std::swap(grids.d_h, grids.d_h_next);
    }
}

void cuda_download_depth(const device_grids& grids, float* h) {
    INUNDRA_CUDA_CHECK(cudaMemcpy(h, grids.d_h, grid_bytes(grids.ncols, grids.nrows),
                                  cudaMemcpyDeviceToHost));
}

}  // namespace

const depth_backend* cuda_backend() {
    static const depth_backend backend{"CUDA", cuda_upload_grids, cuda_advance_steps,
                                       cuda_download_depth, cuda_release_grids};
    return &backend;
}

}  // namespace inundra
