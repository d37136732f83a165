// The inertial model on a CUDA device: one kernel per pass of a step (faces, outflow shares,
// limited faces, depths, sources) over the box of cells the step may change, and the host side
// that launches them. The arithmetic is rule/inertial_rule.h's, as on the CPU
// (cpu/inertial_cpu_backend.cpp); the reductions are maxima and minima, the same in any order.
#include <cuda_runtime.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "backend/cuda/cuda_check.h"
#include "backend/cuda/device_array.h"
#include "backend/inertial_backend.h"
#include "backend/inertial_box.h"
#include "record/record_cell.h"

namespace inundra {

// The four edges, by value in every launch.
struct edge_set {
    edge_condition edge[4];
};

// The depth pass's reductions: the largest depth's bits (depths are never -0.0 or NaN, so their
// bits order as the values do) and the box of wet cells.
struct depth_reduction {
    unsigned int largest_bits;
    int row_begin, row_end, col_begin, col_end;
};

namespace {

constexpr unsigned block_side = 16;

// Cell (i, j) of the launch over the box whose first row and column are `row0`, `col0`; rows
// go on by the grid's height, so that any number of rows fits the launch's 65535 block rows.
__device__ int launch_col(int col0) {
    return col0 + static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
}
__device__ int launch_row_start(int row0) {
    return row0 + static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
}
__device__ int launch_row_step() { return static_cast<int>(gridDim.y * blockDim.y); }

__device__ void take_in_cell(depth_reduction* found, float h, int i, int j) {
    atomicMax(&found->largest_bits, __float_as_uint(h));
    if (h > 0.0f) {
        atomicMin(&found->row_begin, j);
        atomicMax(&found->row_end, j + 1);
        atomicMin(&found->col_begin, i);
        atomicMax(&found->col_end, i + 1);
    }
}

}  // namespace

// Faces of x west of every column of the box and east of its last (col_end), faces of y north
// of every row and south of its last (row_end). Reads the discharges before the step only.
__global__ void inertial_faces(inertial_fields f, const float* qx_before, const float* qy_before,
                               float* qx, float* qy, edge_set edges, inertial_step_constants step,
                               cell_box box) {
    const int i = launch_col(box.col_begin);
    if (i > box.col_end) return;
    for (int j = launch_row_start(box.row_begin); j <= box.row_end; j += launch_row_step()) {
        if (j < box.row_end)
            qx[x_face_index(i, j, f.ncols)] =
                x_face_after_step(f, qx_before, i, j, edges.edge, step);
        if (i < box.col_end)
            qy[y_face_index(i, j, f.ncols)] =
                y_face_after_step(f, qy_before, i, j, edges.edge, step);
    }
}

__global__ void inertial_shares(inertial_fields f, const float* qx, const float* qy, float* share,
                                inertial_step_constants step, cell_box box) {
    const int i = launch_col(box.col_begin);
    if (i >= box.col_end) return;
    for (int j = launch_row_start(box.row_begin); j < box.row_end; j += launch_row_step())
        share[int64_t{j} * f.ncols + i] = cell_outflow_share(f, qx, qy, i, j, step);
}

__global__ void inertial_limits(float* qx, float* qy, const float* share, int ncols, int nrows,
                                cell_box box) {
    const int i = launch_col(box.col_begin);
    if (i > box.col_end) return;
    for (int j = launch_row_start(box.row_begin); j <= box.row_end; j += launch_row_step()) {
        const int64_t row = int64_t{j} * ncols;
        if (j < box.row_end) {
            float& q = qx[x_face_index(i, j, ncols)];
            q = line_face_limited(q, share, row + i, 1, i, ncols);
        }
        if (i < box.col_end) {
            float& q = qy[y_face_index(i, j, ncols)];
            q = line_face_limited(q, share, row + i, ncols, j, nrows);
        }
    }
}

// Each thread reads and writes its own cell's depth only, so the depths are updated in place.
__global__ void inertial_depths(inertial_fields f, float* h, const float* qx, const float* qy,
                                inertial_step_constants step, cell_box box,
                                depth_reduction* found) {
    const int i = launch_col(box.col_begin);
    if (i >= box.col_end) return;
    for (int j = launch_row_start(box.row_begin); j < box.row_end; j += launch_row_step()) {
        const float depth = cell_depth_after_step(f, qx, qy, i, j, step);
        h[int64_t{j} * f.ncols + i] = depth;
        take_in_cell(found, depth, i, j);
    }
}

// Each listed cell once, so no two threads add to the same depth.
__global__ void inertial_sources(float* h, const source_depth* sources, int count, int ncols,
                                 depth_reduction* found) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k >= count) return;
    const int64_t cell = sources[k].cell;
    const float depth = h[cell] + sources[k].depth;
    h[cell] = depth;
    take_in_cell(found, depth, static_cast<int>(cell % ncols), static_cast<int>(cell / ncols));
}

// The flood maps after a step of `seconds` that ends at `end_s`, over the box the step walked
// (every other cell is +0.0 and changes nothing), after the sources.
__global__ void inertial_record(const float* h, float* max_depth, double* max_depth_time,
                                double* arrival_time, double* wet_seconds, int ncols, double end_s,
                                double seconds, float threshold, cell_box box) {
    const int i = launch_col(box.col_begin);
    if (i >= box.col_end) return;
    for (int j = launch_row_start(box.row_begin); j < box.row_end; j += launch_row_step()) {
        const int64_t cell = int64_t{j} * ncols + i;
        record_timed_cell(h[cell], end_s, seconds, threshold, max_depth[cell], max_depth_time[cell],
                          arrival_time[cell], wet_seconds[cell]);
    }
}

// One thread per gauge: its depth in `h` into row `table_row` of the table.
__global__ void inertial_gauge_depths(const float* h, const int64_t* cells, int gauges,
                                      int table_row, float* table) {
    const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (g < gauges) table[int64_t{table_row} * gauges + g] = h[cells[g]];
}

// The faces of the four edges, one after another: west and east (nrows each), north and south
// (ncols each).
__global__ void inertial_edge_faces(const float* qx, const float* qy, int ncols, int nrows,
                                    float* out) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k < nrows) {
        out[k] = qx[x_face_index(0, k, ncols)];
        out[nrows + k] = qx[x_face_index(ncols, k, ncols)];
    }
    if (k < ncols) {
        out[2 * nrows + k] = qy[y_face_index(k, 0, ncols)];
        out[2 * nrows + ncols + k] = qy[y_face_index(k, nrows, ncols)];
    }
}

namespace {

std::size_t cells_of(int32_t ncols, int32_t nrows) {
    return static_cast<std::size_t>(int64_t{ncols} * nrows);
}

dim3 blocks_over(const cell_box& box, int extra) {
    const unsigned cols = static_cast<unsigned>(box.cols() + extra);
    const unsigned rows = static_cast<unsigned>(box.rows() + extra);
    return dim3((cols + block_side - 1) / block_side,
                std::min((rows + block_side - 1) / block_side, 65535u), 1);
}

std::size_t map_cells(const timed_record* record, std::size_t cells) {
    return record != nullptr && record->has_maps() ? cells : 0;
}
std::size_t gauge_count(const timed_record* record) {
    return record != nullptr ? record->gauges().size() : 0;
}

// Threads per block of inertial_gauge_depths.
constexpr unsigned gauge_block = 128;

class inertial_cuda_backend final : public inertial_backend {
   public:
    inertial_cuda_backend(inertial_grids grids, timed_record* record)
        : record_(record),
          ncols_(grids.ncols),
          nrows_(grids.nrows),
          cells_(cells_of(ncols_, nrows_)),
          x_faces_(cells_of(ncols_ + 1, nrows_)),
          y_faces_(cells_of(ncols_, nrows_ + 1)),
          h_(std::move(grids.h)),
          edge_values_(static_cast<std::size_t>(2 * (int64_t{ncols_} + nrows_))),
          d_h_("the depth grid d_h", cells_),
          d_z_("the elevation grid d_z", cells_),
          d_n_squared_("the grid of Manning's n squared d_n_squared", cells_),
          d_domain_("the domain grid d_domain", cells_),
          d_qx_("the discharges of x d_qx", x_faces_),
          d_qx_next_("the second discharges of x", x_faces_),
          d_qy_("the discharges of y d_qy", y_faces_),
          d_qy_next_("the second discharges of y", y_faces_),
          d_share_("the outflow shares d_share", cells_),
          d_edges_("the edge discharges d_edges", edge_values_.size()),
          d_sources_("the source depths d_sources", cells_of(ncols_, nrows_) > 0 ? 1024 : 0),
          d_found_("the depth reduction d_found", 1),
          d_max_depth_("the map max_depth", map_cells(record, cells_)),
          d_max_depth_time_("the map max_depth_time", map_cells(record, cells_)),
          d_arrival_time_("the map arrival_time", map_cells(record, cells_)),
          d_wet_seconds_("the map wet_seconds", map_cells(record, cells_)),
          d_gauge_cells_("the gauges' cells", gauge_count(record)),
          d_gauge_table_("the gauges' depths",
                         gauge_count(record) * timed_record::most_table_rows) {
        try {
            d_h_.upload(h_.data(), cells_);
            d_z_.upload(grids.z.data(), cells_);
            d_n_squared_.upload(grids.n_squared.data(), cells_);
            d_domain_.upload(grids.domain.data(), cells_);
            const std::vector<float> zeros(std::max(x_faces_, y_faces_), 0.0f);
            d_qx_.upload(zeros.data(), x_faces_);
            d_qx_next_.upload(zeros.data(), x_faces_);
            d_qy_.upload(zeros.data(), y_faces_);
            d_qy_next_.upload(zeros.data(), y_faces_);
            const std::vector<float> ones(cells_, 1.0f);
            d_share_.upload(ones.data(), cells_);
            upload_record();
        } catch (...) {
            release_device_memory();
            throw;
        }
        for (int32_t j = 0; j < nrows_; ++j)
            for (int32_t i = 0; i < ncols_; ++i) {
                const float h = h_[static_cast<std::size_t>(int64_t{j} * ncols_ + i)];
                largest_ = larger(largest_, h);
                if (h > 0.0f) wet_ = box_union(wet_, {j, j + 1, i, i + 1});
            }
    }

    ~inertial_cuda_backend() override { release_device_memory(); }

    float largest_depth() override { return largest_; }

    void advance(const inertial_step& step) override {
        reach_ = box_union(reach_, grown_by_one(box_union(wet_, step.gaining), ncols_, nrows_));
        if (reach_.empty()) {
            record_step();
            return;
        }
        const inertial_fields f{d_h_.get(),      d_z_.get(), d_n_squared_.get(),
                                d_domain_.get(), ncols_,     nrows_};
        edge_set edges{};
        for (int side = 0; side < 4; ++side) edges.edge[side] = step.edges[side];
        const dim3 block(block_side, block_side, 1);
        const dim3 faces = blocks_over(reach_, 1), cells = blocks_over(reach_, 0);
        inertial_faces<<<faces, block>>>(f, qx_, qy_, qx_next_, qy_next_, edges, step.constants,
                                         reach_);
        INUNDRA_CUDA_CHECK(cudaGetLastError());
        inertial_shares<<<cells, block>>>(f, qx_next_, qy_next_, d_share_.get(), step.constants,
                                          reach_);
        INUNDRA_CUDA_CHECK(cudaGetLastError());
        inertial_limits<<<faces, block>>>(qx_next_, qy_next_, d_share_.get(), ncols_, nrows_,
                                          reach_);
        INUNDRA_CUDA_CHECK(cudaGetLastError());
        depth_reduction found{0u, wet_.row_begin, wet_.row_end, wet_.col_begin, wet_.col_end};
        if (wet_.empty()) found = {0u, nrows_, 0, ncols_, 0};
        d_found_.upload(&found, 1);
        inertial_depths<<<cells, block>>>(f, d_h_.get(), qx_next_, qy_next_, step.constants, reach_,
                                          d_found_.get());
        INUNDRA_CUDA_CHECK(cudaGetLastError());
        // Sources go in batches of what the device list holds, one launch each, in order.
        const std::size_t capacity = d_sources_.bytes() / sizeof(source_depth);
        for (std::size_t first = 0; first < step.sources.size(); first += capacity) {
            const std::size_t count = std::min(capacity, step.sources.size() - first);
            d_sources_.upload(step.sources.data() + first, count);
            inertial_sources<<<static_cast<unsigned>((count + 255) / 256), 256>>>(
                d_h_.get(), d_sources_.get(), static_cast<int>(count), ncols_, d_found_.get());
            INUNDRA_CUDA_CHECK(cudaGetLastError());
        }
        record_step();
        d_found_.download(&found, 1);  // waits for the step's kernels
        std::memcpy(&largest_, &found.largest_bits, sizeof largest_);
        if (found.row_begin < found.row_end)
            wet_ = {found.row_begin, found.row_end, found.col_begin, found.col_end};
        std::swap(qx_, qx_next_);
        std::swap(qy_, qy_next_);
        edges_current_ = false;
    }

    const float* depth() override {
        d_h_.download(h_.data(), cells_);
        return h_.data();
    }

    const float* edge_discharges(int side) override {
        if (!edges_current_) {
            const unsigned longest = static_cast<unsigned>(std::max(ncols_, nrows_));
            inertial_edge_faces<<<(longest + 255) / 256, 256>>>(qx_, qy_, ncols_, nrows_,
                                                                d_edges_.get());
            INUNDRA_CUDA_CHECK(cudaGetLastError());
            d_edges_.download(edge_values_.data(), edge_values_.size());
            edges_current_ = true;
        }
        const std::size_t offsets[4] = {0, static_cast<std::size_t>(nrows_),
                                        static_cast<std::size_t>(2 * nrows_),
                                        static_cast<std::size_t>(2 * nrows_ + ncols_)};
        return edge_values_.data() + offsets[side];
    }

    cell_box possibly_wet() const override { return wet_; }

    void finish_gauge_rows() override {
        if (record_ == nullptr || record_->rows() == 0) return;
        d_gauge_table_.download(record_->gauge_values(),
                                static_cast<std::size_t>(record_->rows()) * gauge_count(record_));
    }

    void finish_record() override {
        if (record_ == nullptr || !record_->has_maps()) return;
        d_max_depth_.download(record_->max_depth().data(), cells_);
        d_max_depth_time_.download(record_->max_depth_time().data(), cells_);
        d_arrival_time_.download(record_->arrival_time().data(), cells_);
        d_wet_seconds_.download(record_->wet_seconds().data(), cells_);
    }

   private:
    // The maps start as the host's record holds them (no step), the gauges' cells as indices.
    void upload_record() {
        if (record_ == nullptr) return;
        const std::size_t maps = map_cells(record_, cells_);
        d_max_depth_.upload(record_->max_depth().data(), maps);
        d_max_depth_time_.upload(record_->max_depth_time().data(), maps);
        d_arrival_time_.upload(record_->arrival_time().data(), maps);
        d_wet_seconds_.upload(record_->wet_seconds().data(), maps);
        std::vector<int64_t> cells;
        for (const gauge_cell& gauge : record_->gauges())
            cells.push_back(int64_t{gauge.row} * ncols_ + gauge.col);
        d_gauge_cells_.upload(cells.data(), cells.size());
    }

    // The maps and gauges of the step begun on the record, whose depths d_h_ holds; queued
    // behind the step's kernels.
    void record_step() {
        if (record_ == nullptr) return;
        if (record_->has_maps() && !reach_.empty()) {
            inertial_record<<<blocks_over(reach_, 0), dim3(block_side, block_side, 1)>>>(
                d_h_.get(), d_max_depth_.get(), d_max_depth_time_.get(), d_arrival_time_.get(),
                d_wet_seconds_.get(), ncols_, record_->end_s(), record_->seconds(),
                record_->threshold(), reach_);
            INUNDRA_CUDA_CHECK(cudaGetLastError());
        }
        const int gauges = static_cast<int>(gauge_count(record_));
        if (gauges == 0 || record_->table_row() < 0) return;
        inertial_gauge_depths<<<(gauges + gauge_block - 1) / gauge_block, gauge_block>>>(
            d_h_.get(), d_gauge_cells_.get(), gauges, static_cast<int>(record_->table_row()),
            d_gauge_table_.get());
        INUNDRA_CUDA_CHECK(cudaGetLastError());
    }

    // The device's memory goes in the order it was allocated.
    void release_device_memory() {
        d_h_.release();
        d_z_.release();
        d_n_squared_.release();
        d_domain_.release();
        d_qx_.release();
        d_qx_next_.release();
        d_qy_.release();
        d_qy_next_.release();
        d_share_.release();
        d_edges_.release();
        d_sources_.release();
        d_found_.release();
        d_max_depth_.release();
        d_max_depth_time_.release();
        d_arrival_time_.release();
        d_wet_seconds_.release();
        d_gauge_cells_.release();
        d_gauge_table_.release();
    }

    timed_record* record_;
    int32_t ncols_, nrows_;
    std::size_t cells_, x_faces_, y_faces_;
    std::vector<float> h_;  // host copy for downloads
    std::vector<float> edge_values_;
    bool edges_current_ = false;
    float largest_ = 0.0f;
    cell_box wet_{};
    cell_box reach_{};
    device_array<float> d_h_;
    device_array<float> d_z_;
    device_array<float> d_n_squared_;
    device_array<uint8_t> d_domain_;
    device_array<float> d_qx_;
    device_array<float> d_qx_next_;
    device_array<float> d_qy_;
    device_array<float> d_qy_next_;
    device_array<float> d_share_;
    device_array<float> d_edges_;
    device_array<source_depth> d_sources_;
    device_array<depth_reduction> d_found_;
    device_array<float> d_max_depth_;
    device_array<double> d_max_depth_time_;
    device_array<double> d_arrival_time_;
    device_array<double> d_wet_seconds_;
    device_array<int64_t> d_gauge_cells_;
    device_array<float> d_gauge_table_;  // the table's gauge rows
    // The discharges after the last step, and the grids the next step writes.
    float* qx_ = d_qx_.get();
    float* qx_next_ = d_qx_next_.get();
    float* qy_ = d_qy_.get();
    float* qy_next_ = d_qy_next_.get();
};

}  // namespace

std::unique_ptr<inertial_backend> make_inertial_cuda_backend(inertial_grids grids,
                                                             timed_record* record) {
    return std::make_unique<inertial_cuda_backend>(std::move(grids), record);
}

}  // namespace inundra
