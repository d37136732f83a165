// The depth backend on a CUDA device: the kernel cuda_diffuse and its host side. The per-cell
// rule it shares with the CPU path is rule/diffusion_rule.h.
#include <cuda_runtime.h>

#include <memory>
#include <utility>
#include <vector>

#include "backend/cuda/cuda_check.h"
#include "backend/cuda/device_array.h"
#include "backend/cuda/launch_plan.h"
#include "backend/depth_backend.h"
#include "record/record_cell.h"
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

// The flood maps after step `step` (from 1), whose depths `h` holds: one thread per cell of
// the rows from `first_row` on, as cuda_diffuse is launched.
__global__ void cuda_record_step(const float* h, float* max_depth, int* max_depth_step,
                                 int* arrival_step, int* wet_steps, int nx, int ny, int first_row,
                                 int step, float threshold) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const unsigned row = static_cast<unsigned>(first_row) + blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= nx || row >= static_cast<unsigned>(ny)) return;
    const int cell = static_cast<int>(row) * nx + i;
    record_cell(h[cell], step, threshold, max_depth[cell], max_depth_step[cell], arrival_step[cell],
                wet_steps[cell]);
}

// One thread per gauge: its depth in `h` into row `table_row` of the batch's table.
__global__ void cuda_gauge_depths(const float* h, const int* cells, int gauges, int table_row,
                                  float* table) {
    const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (g >= gauges) return;
    table[static_cast<long long>(table_row) * gauges + g] = h[cells[g]];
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

// Cells of a map grid, or none where the run keeps no maps.
std::size_t map_cells(const step_record* record, int32_t ncols, int32_t nrows) {
    return record != nullptr && record->has_maps() ? std::size_t(ncols) * std::size_t(nrows) : 0;
}
std::size_t gauge_count(const step_record* record) {
    return record != nullptr ? record->gauges().size() : 0;
}

// Threads per block of cuda_gauge_depths.
constexpr uint32_t gauge_block = 128;

class cuda_backend final : public depth_backend {
   public:
    cuda_backend(std::vector<float> h, const std::vector<float>& dem, int32_t ncols, int32_t nrows,
                 step_record* record)
        : ncols_(ncols),
          nrows_(nrows),
          bytes_(grid_bytes(ncols, nrows)),
          launches_(plan_launches(ncols, nrows)),
          h_(std::move(h)),
          d_h_("the depth grid d_h", ncols, nrows),
          d_dem_("the elevation grid d_dem", ncols, nrows),
          d_h_next_("the second depth grid", ncols, nrows),
          record_(record),
          map_cells_(map_cells(record, ncols, nrows)),
          d_max_depth_("the map max_depth", map_cells_),
          d_max_depth_step_("the map max_depth_step", map_cells_),
          d_arrival_step_("the map arrival_step", map_cells_),
          d_wet_steps_("the map wet_steps", map_cells_),
          d_gauge_cells_("the gauges' cells", gauge_count(record)),
          d_gauge_table_("the gauges' depths", gauge_count(record) * step_record::most_batch_rows) {
        try {
            INUNDRA_CUDA_CHECK(cudaMemcpy(d_h_.get(), h_.data(), bytes_, cudaMemcpyHostToDevice));
            INUNDRA_CUDA_CHECK(
                cudaMemcpy(d_dem_.get(), dem.data(), bytes_, cudaMemcpyHostToDevice));
            upload_record();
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
            ++steps_done_;
            record_step(d_next_);
            INUNDRA_CUDA_CHECK(cudaDeviceSynchronize());
            std::swap(d_current_, d_next_);
        }
        // The batch's gauge rows, in one copy.
        if (record_ != nullptr && record_->batch_rows() > 0) {
            d_gauge_table_.download(
                record_->gauge_values(),
                static_cast<std::size_t>(record_->batch_rows()) * record_->gauges().size());
        }
    }

    void finish_record() override {
        if (record_ == nullptr || !record_->has_maps()) return;
        d_max_depth_.download(record_->max_depth().data(), map_cells_);
        d_max_depth_step_.download(record_->max_depth_step().data(), map_cells_);
        d_arrival_step_.download(record_->arrival_step().data(), map_cells_);
        d_wet_steps_.download(record_->wet_steps().data(), map_cells_);
    }

    cell_box possibly_wet() const override { return whole_grid(ncols_, nrows_); }

    const float* depth() override {
        INUNDRA_CUDA_CHECK(cudaMemcpy(h_.data(), d_current_, bytes_, cudaMemcpyDeviceToHost));
        return h_.data();
    }

   private:
    // The maps start as the host's record holds them (no step), the gauges' cells as indices.
    void upload_record() {
        if (record_ == nullptr) return;
        d_max_depth_.upload(record_->max_depth().data(), map_cells_);
        d_max_depth_step_.upload(record_->max_depth_step().data(), map_cells_);
        d_arrival_step_.upload(record_->arrival_step().data(), map_cells_);
        d_wet_steps_.upload(record_->wet_steps().data(), map_cells_);
        std::vector<int> cells;
        for (const gauge_cell& gauge : record_->gauges())
            cells.push_back(gauge.row * ncols_ + gauge.col);
        d_gauge_cells_.upload(cells.data(), cells.size());
    }

    // The maps and gauges after step steps_done_, whose depths `d_depth` holds; queued behind
    // the step's launches on the default stream.
    void record_step(const float* d_depth) {
        if (record_ == nullptr) return;
        if (record_->has_maps()) {
            for (const kernel_launch& launch : launches_) {
                const dim3 block(launch_block_side, launch_block_side, 1);
                const dim3 blocks(launch.blocks_x, launch.blocks_y, 1);
                cuda_record_step<<<blocks, block>>>(
                    d_depth, d_max_depth_.get(), d_max_depth_step_.get(), d_arrival_step_.get(),
                    d_wet_steps_.get(), ncols_, nrows_, launch.first_row,
                    static_cast<int>(steps_done_), record_->threshold());
                INUNDRA_CUDA_CHECK(cudaGetLastError());
            }
        }
        const int64_t table_row = record_->batch_row_of_step(steps_done_);
        const int gauges = static_cast<int>(record_->gauges().size());
        if (gauges == 0 || table_row < 0) return;
        cuda_gauge_depths<<<(gauges + gauge_block - 1) / gauge_block, gauge_block>>>(
            d_depth, d_gauge_cells_.get(), gauges, static_cast<int>(table_row),
            d_gauge_table_.get());
        INUNDRA_CUDA_CHECK(cudaGetLastError());
    }

    // Members go in reverse order; the device's memory goes in the order it was allocated.
    void release_device_memory() {
        d_h_.release();
        d_dem_.release();
        d_h_next_.release();
        d_max_depth_.release();
        d_max_depth_step_.release();
        d_arrival_step_.release();
        d_wet_steps_.release();
        d_gauge_cells_.release();
        d_gauge_table_.release();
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
    step_record* record_;
    int64_t steps_done_ = 0;
    std::size_t map_cells_;
    device_array<float> d_max_depth_;
    device_array<int> d_max_depth_step_;
    device_array<int> d_arrival_step_;
    device_array<int> d_wet_steps_;
    device_array<int> d_gauge_cells_;
    device_array<float> d_gauge_table_;  // the batch's gauge rows
};

}  // namespace

std::unique_ptr<depth_backend> make_cuda_backend(std::vector<float> h, int32_t ncols, int32_t nrows,
                                                 step_record* record) {
    // Uploaded once as the kernel's elevation argument, which no step reads.
    const std::vector<float> dem = allocate_grid("the elevation grid dem", ncols, nrows);
    return std::make_unique<cuda_backend>(std::move(h), dem, ncols, nrows, record);
}

}  // namespace inundra
