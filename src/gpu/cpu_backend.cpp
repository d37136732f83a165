// The depth backend that runs on the CPU when no CUDA device is usable.
#include <cstring>
#include <memory>
#include <utility>

#include "gpu/cpu_stepper.h"
#include "gpu/depth_backend.h"

namespace inundra {
namespace {

// The values the host side always launches with.
constexpr float step_dt = 1.0f;
constexpr float step_dx = 1.0f;

device_grids cpu_upload_grids(const float* h, const float*, int32_t ncols, int32_t nrows) {
    const std::size_t cells = static_cast<std::size_t>(int64_t{ncols} * nrows);
    auto depth = std::make_unique<float[]>(cells);
    auto next = std::make_unique<float[]>(cells);
    std::memcpy(depth.get(), h, cells * sizeof(float));
    device_grids grids;
    grids.ncols = ncols;
    grids.nrows = nrows;
    grids.d_h = depth.release();
    grids.d_h_next = next.release();
    return grids;
}

void cpu_advance_steps(device_grids& grids, int64_t steps) {
    float* result = cpu_advance(grids.d_h, grids.d_h_next, grids.ncols, grids.nrows, step_dt,
                                step_dx, steps, default_cpu_plan(grids.ncols, grids.nrows));
    if (result != grids.d_h) std::swap(grids.d_h, grids.d_h_next);
}

void cpu_download_depth(const device_grids& grids, float* h) {
    std::memcpy(h, grids.d_h, grid_bytes(grids.ncols, grids.nrows));
}

void cpu_release_grids(device_grids& grids) {
    delete[] grids.d_h;
    delete[] grids.d_h_next;
    grids = device_grids{};
}

}  // namespace

const depth_backend& cpu_backend() {
    static const depth_backend backend{"CPU", cpu_upload_grids, cpu_advance_steps,
                                       cpu_download_depth, cpu_release_grids};
    return backend;
}

}  // namespace inundra
