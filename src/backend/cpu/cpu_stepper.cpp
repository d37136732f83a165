#include "backend/cpu/cpu_stepper.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "parallel/parallel_tasks.h"
#include "rule/diffusion_rule.h"

namespace inundra {

void reference_diffusion_step(const float* h, float* h_next, int32_t nx, int32_t ny, float dt,
                              float dx) {
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) h_next[j * nx + i] = diffuse_cell(h, i, j, nx, ny, dt, dx);
}

namespace {

// Cells that both scratch buffers of one worker hold (2.5 MiB: a share of the last-level
// cache; measured on 4096-wide grids, larger bands beat an L2-sized tile with its larger
// redundant margins); and grids below this many cells are not worth a second thread.
constexpr int64_t scratch_floats_per_worker = 640 * 1024;
constexpr int64_t cells_worth_threads = 32 * 1024;

struct grid_shape {
    int32_t nx, ny;
    int64_t stride;  // floats from one row of the source and target to the next
    float dt, dx;
};

// The depths of a step from row `first` on, stored row after row from `rows`.
struct row_window {
    float* rows;
    int32_t first;
    int64_t stride;
    float* row(int32_t j) const { return rows + (j - first) * stride; }
};

// Takes `steps` steps for the rows [band_begin, band_end): the first reads `source`, the
// last writes `target`, those between go through the two scratch buffers. Step t computes
// the band widened by steps - t rows on each side, all that the later steps still read.
void advance_band(const float* source, float* target, const grid_shape& grid, int32_t band_begin,
                  int32_t band_end, int32_t steps, float* scratch_a, float* scratch_b,
                  row_stepper step_row) {
    const int32_t nx = grid.nx, ny = grid.ny;
    const int32_t scratch_first = std::max(0, band_begin - (steps - 1));
    row_window previous{const_cast<float*>(source), 0, grid.stride};
    for (int32_t t = 1; t <= steps; ++t) {
        const int32_t widen = steps - t;
        const int32_t first = std::max(0, band_begin - widen);
        const int32_t end = std::min(ny, band_end + widen);
        row_window next = t == steps ? row_window{target, 0, grid.stride}
                                     : row_window{t % 2 ? scratch_a : scratch_b, scratch_first, nx};
        for (int32_t j = first; j < end; ++j) {
            step_row(j > 0 ? previous.row(j - 1) : nullptr, previous.row(j),
                     j < ny - 1 ? previous.row(j + 1) : nullptr, next.row(j), nx, grid.dt, grid.dx);
        }
        previous = next;
    }
}

}  // namespace

cpu_plan default_cpu_plan(int32_t nx, int32_t ny) {
    cpu_plan plan{best_row_stepper().step_row, 1, ny, 1};
    if (int64_t{nx} * ny >= cells_worth_threads) plan.workers = cpu_worker_count();
    const int64_t rows_in_cache = scratch_floats_per_worker / 2 / std::max(nx, 1);
    plan.steps_per_pass =
        static_cast<int32_t>(std::clamp<int64_t>(rows_in_cache / 4, 1, most_steps_per_pass));
    plan.band_rows =
        static_cast<int32_t>(std::max<int64_t>(rows_in_cache - 2 * (plan.steps_per_pass - 1), 8));
    // At least two bands a worker, so that no worker waits on a long last band, unless that
    // makes bands so thin that their recomputed margins outweigh them.
    if (plan.workers > 1) {
        const int64_t shared = (int64_t{ny} + 2 * plan.workers - 1) / (2 * plan.workers);
        plan.band_rows = static_cast<int32_t>(
            std::min<int64_t>(plan.band_rows, std::max<int64_t>(shared, 8 * plan.steps_per_pass)));
    }
    return plan;
}

std::size_t scratch_floats(const cpu_plan& plan, int32_t nx, int32_t ny) {
    const int32_t band_rows = std::max(1, plan.band_rows);
    const int32_t most_steps = std::max(1, plan.steps_per_pass);
    if (most_steps == 1) return 0;
    return static_cast<std::size_t>(std::min<int64_t>(ny, band_rows + 2 * (most_steps - 1))) * nx;
}

std::size_t most_scratch_floats(int32_t ncols, int32_t nrows) {
    // Narrower windows take more steps a pass; from the first width that takes one, every
    // wider one takes one too and needs no scratch.
    std::size_t most = 0;
    for (int32_t nx = 1; nx <= ncols; ++nx) {
        const cpu_plan plan = default_cpu_plan(nx, nrows);
        if (plan.steps_per_pass <= 1) break;
        most = std::max(most, scratch_floats(plan, nx, nrows));
    }
    return most;
}

float* cpu_advance(float* h, float* h_next, int32_t nx, int32_t ny, float dt, float dx,
                   int64_t steps, const cpu_plan& plan) {
    cpu_scratch scratch;
    return cpu_advance_window(h, h_next, nx, ny, nx, dt, dx, steps, plan, scratch);
}

float* const* cpu_scratch::buffers(int32_t workers, std::size_t floats) {
    const std::size_t count = 2 * static_cast<std::size_t>(workers);
    if (buffers_.size() < count || floats_ < floats) {
        buffers_.clear();
        pointers_.clear();
        floats_ = floats;
        for (std::size_t k = 0; k < count; ++k) {
            buffers_.push_back(std::make_unique_for_overwrite<float[]>(floats));
            pointers_.push_back(buffers_.back().get());
        }
    }
    return pointers_.data();
}

float* cpu_advance_window(float* h, float* h_next, int32_t nx, int32_t ny, int64_t stride, float dt,
                          float dx, int64_t steps, const cpu_plan& plan,
                          cpu_scratch& scratch_rows) {
    const grid_shape grid{nx, ny, stride, dt, dx};
    const int32_t band_rows = std::max(1, plan.band_rows);
    const int32_t bands = static_cast<int32_t>((int64_t{ny} + band_rows - 1) / band_rows);
    const int32_t workers = std::max(1, std::min(plan.workers, bands));
    const int32_t most_steps = std::max(1, plan.steps_per_pass);
    float* const* scratch = scratch_rows.buffers(workers, scratch_floats(plan, nx, ny));

    for (int64_t done = 0; done < steps;) {
        const int32_t pass_steps =
            static_cast<int32_t>(std::min<int64_t>(most_steps, steps - done));
        run_parallel(bands, workers, [&](int32_t band, int32_t worker) {
            const int32_t begin = band * band_rows;
            const int32_t end =
                static_cast<int32_t>(std::min<int64_t>(ny, int64_t{begin} + band_rows));
            advance_band(h, h_next, grid, begin, end, pass_steps, scratch[2 * worker],
                         scratch[2 * worker + 1], plan.step_row);
        });
        std::swap(h, h_next);
        done += pass_steps;
    }
    return h;
}

}  // namespace inundra
