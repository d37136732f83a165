// The seam between the time loop and what advances the depth: the CPU (cpu/) or a CUDA device
// (cuda/). The run makes one backend and never branches on the kind again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace inundra {

// Owns the grids it steps and frees them when it goes. Every cell of a step must read the
// depths of the start of the step, so each backend keeps two depth buffers and swaps them.
class depth_backend {
   public:
    virtual ~depth_backend() = default;
    // Advances the depth by `steps` steps; every step has finished on return.
    virtual void advance_steps(int64_t steps) = 0;
    // The depths after the last finished step, in host memory, valid until the next advance.
    virtual const float* depth() = 0;
};

// Steps `h` in place, with one more buffer of its size. The CPU never reads the elevations.
std::unique_ptr<depth_backend> make_cpu_backend(std::vector<float> h, int32_t ncols, int32_t nrows);

// Copies both grids to the current CUDA device; `h` then receives the downloads. Throws
// std::logic_error in a build without CUDA.
std::unique_ptr<depth_backend> make_cuda_backend(std::vector<float> h,
                                                 const std::vector<float>& dem, int32_t ncols,
                                                 int32_t nrows);

// Bytes of one grid: the cell count widened to 64 bits, times 4.
inline uint64_t grid_bytes(int32_t ncols, int32_t nrows) {
    return static_cast<uint64_t>(int64_t{ncols} * nrows) * sizeof(float);
}

}  // namespace inundra
