// The depth backend on a CUDA device: the kernel cuda_diffuse and its host side. The per-cell
// rule it shares with the CPU path is rule/diffusion_rule.h.
#include <cuda_runtime.h>

#include <memory>
#include <utility>
#include <vector>

#include "backend/cuda/cuda_check.h"
#include "backend/cuda/launch_plan.h"
#include "backend/depth_backend.h"
#include "rule/diffusion_rule.h"

namespace inundra {

// One thread per cell of the rows from `first_row` on. `h` holds the depths at the start of
// the step and is only read, so no thread can see a depth another thread has already
// replaced. `dem` and `reserved` are passed on every launch and read by nothing.
__global__ void cuda_diffuse(const float* h, float* h_next, const float* dem, int nx, int ny,
                             int first_row, float dt, float dx, float reserved) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    // Unsigned: first_row plus the launch's rows may pass 2^31 in the surplus threads.
    const unsigned row = static_cast<unsigned>(first_row) + blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= nx || row >= static_cast<unsigned>(ny)) return;
    const int j = static_cast<int>(row);
    h_next[j * nx + i] = diffuse_cell(h, i, j, nx, ny, launched_step{dt, dx});
}

namespace {

// Passed on every launch, and read by nothing.
constexpr float step_reserved = 1.0f;

// Device memory for one grid, freed when the object goes.
class device_buffer {
   public:
    device_buffer(const char* name, int32_t ncols, int32_t nrows) {
        const cudaError_t result =
            cudaMalloc(reinterpret_cast<void**>(&data_), grid_bytes(ncols, nrows));
        if (result == cudaErrorMemoryAllocation) {
            cudaGetLastError();
            throw grid_allocation_error("device memory", name, ncols, nrows);
        }
        INUNDRA_CUDA_CHECK(result);
    }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;
    ~device_buffer() { release(); }
    float* get() const { return data_; }
    void release() {
        if (data_ == nullptr) return;
        cudaFree(data_);  // a failure here has nobody left to tell
        data_ = nullptr;
    }

   private:
    float* data_ = nullptr;
};

class cuda_backend final : public depth_backend {
   public:
    cuda_backend(std::vector<float> h, const std::vector<float>& dem, int32_t ncols, int32_t nrows)
        : ncols_(ncols),
          nrows_(nrows),
          bytes_(grid_bytes(ncols, nrows)),
          launches_(plan_launches(ncols, nrows)),
          h_(std::move(h)),
          d_h_("the depth grid d_h", ncols, nrows),
          d_dem_("the elevation grid d_dem", ncols, nrows),
          d_h_next_("the second depth grid", ncols, nrows) {
        try {
            INUNDRA_CUDA_CHECK(cudaMemcpy(d_h_.get(), h_.data(), bytes_, cudaMemcpyHostToDevice));
            INUNDRA_CUDA_CHECK(
                cudaMemcpy(d_dem_.get(), dem.data(), bytes_, cudaMemcpyHostToDevice));
        } catch (...) {
            release_device_memory();
            throw;
        }
    }

    ~cuda_backend() override { release_device_memory(); }

    void advance_steps(int64_t steps) override {
        for (int64_t step = 0; step < steps; ++step) {
            // Every launch of a step reads d_current_ and writes its own rows of d_next_.
            for (const kernel_launch& launch : launches_) {
                const dim3 block(launch_block_side, launch_block_side, 1);
                const dim3 blocks(launch.blocks_x, launch.blocks_y, 1);
                cuda_diffuse<<<blocks, block>>>(d_current_, d_next_, d_dem_.get(), ncols_, nrows_,
                                                launch.first_row, step_dt, step_dx, step_reserved);
                INUNDRA_CUDA_CHECK(cudaGetLastError());
            }
            INUNDRA_CUDA_CHECK(cudaDeviceSynchronize());
            std::swap(d_current_, d_next_);
        }
    }

    cell_box possibly_wet() const override { return whole_grid(ncols_, nrows_); }

    const float* depth() override {
        INUNDRA_CUDA_CHECK(cudaMemcpy(h_.data(), d_current_, bytes_, cudaMemcpyDeviceToHost));
        return h_.data();
    }

   private:
    // Members go in reverse order; the device's memory goes in the order it was allocated.
    void release_device_memory() {
        d_h_.release();
        d_dem_.release();
        d_h_next_.release();
    }

    int32_t ncols_;
    int32_t nrows_;
    std::size_t bytes_;
    std::vector<kernel_launch> launches_;
    std::vector<float> h_;  // host copy for downloads
    device_buffer d_h_;
    device_buffer d_dem_;
    device_buffer d_h_next_;
    float* d_current_ = d_h_.get();  // the depths after the last finished step
    float* d_next_ = d_h_next_.get();
};

}  // namespace

std::unique_ptr<depth_backend> make_cuda_backend(std::vector<float> h, int32_t ncols,
                                                 int32_t nrows) {
    // Uploaded once as the kernel's elevation argument, which no step reads.
    const std::vector<float> dem = allocate_grid("the elevation grid dem", ncols, nrows);
    return std::make_unique<cuda_backend>(std::move(h), dem, ncols, nrows);
}

}  // namespace inundra
