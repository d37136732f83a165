// Diffusion steps on the CPU (cpu_stepper.h): bands of rows that take several steps in one
// sweep, each row through the chosen row kernel.
#include "backend/cpu/cpu_stepper.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "backend/cpu/wet_region.h"
#include "parallel/parallel_tasks.h"
#include "rule/diffusion_rule.h"

namespace inundra {

namespace {

// Floats of the rows each worker keeps between the steps of a pass (512 KiB: half of a 1 MiB
// L2, the smallest of the processors this runs on with AVX-512, so that the source and target
// rows streaming past keep their place); and
// the cell updates a pass gives each worker at least: about 8 microseconds of one core's work,
// against the one or two it costs to take a polling thread in and out of a pass (eight times
// as many held threads back on every wet box under 720 x 720, and 2 to 6 threads took a fifth
// to a third longer on a 768 x 768 run).
constexpr int64_t ring_floats_per_worker = 128 * 1024;
constexpr int64_t cell_updates_per_worker = 64 * 1024;
constexpr int64_t bands_per_worker = 4;

// Rows a step keeps: the next step's rows j and j + 1 read rows j - 1 to j + 2 of it. The
// wavefront below is built for a stencil of one cell: each step trails the one before by a row.
static_assert(neighbour_reach == 1, "the wavefront assumes that a cell reads the rows beside it");
constexpr int32_t rows_per_step = 2 + 2 * neighbour_reach;

// Floats of a cache line.
constexpr int64_t line_floats = 16;

// Floats from one kept row to the next: a whole number of cache lines, so that the kept rows
// all start at the same place in one.
int64_t ring_pitch(int32_t nx) {
    return (int64_t{nx} + line_floats - 1) / line_floats * line_floats;
}

struct grid_shape {
    int32_t nx, ny;
    int64_t stride;  // floats from one row of the source and target to the next
};

// Takes `steps` steps for the rows [band_begin, band_end) as a wavefront: as each two source
// rows come in, every step computes the two rows its inputs now complete, step t the rows t
// and t + 1 rows above the newest source row, in one call of the row kernel. Step t covers
// the band widened by steps - t rows on each side, all that the later steps read; the steps
// between the first and last keep their last four rows in `ring`, so each source row is read
// and each target row written once, and the rows in between stay in cache.
// `watcher` sees the band's own rows of every step, numbered from `steps_before` + 1; the
// rows it recomputes of its neighbours are theirs to report. `occupied`, where given, grows to
// hold the water of the band's own rows of the last step, searched while they are in cache.
void advance_band(const float* source, float* target, const grid_shape& grid, int32_t band_begin,
                  int32_t band_end, int32_t steps, float* ring, row_stepper step_rows,
                  const row_watcher* watcher, int64_t steps_before, int32_t worker,
                  cell_box* occupied) {
    const int32_t nx = grid.nx, ny = grid.ny;
    const int64_t pitch = ring_pitch(nx);
    // The kept rows start where the source's rows start in a cache line (all of them when
    // the stride is a whole number of lines): the row kernel aligns its loop on the row it
    // reads, and its other loads and its store are then whole lines too.
    const int64_t shift =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(source) / sizeof(float) % line_floats);
    const auto first_row = [&](int32_t t) { return std::max(0, band_begin - (steps - t)); };
    const auto end_row = [&](int32_t t) {
        return static_cast<int32_t>(std::min<int64_t>(ny, int64_t{band_end} + (steps - t)));
    };
    const auto row = [&](int32_t t, int32_t j) {
        if (t == 0) return const_cast<float*>(source) + j * grid.stride;
        if (t == steps) return target + j * grid.stride;
        return ring + shift + (int64_t{t - 1} * rows_per_step + j % rows_per_step) * pitch;
    };
    // Between two source rows go `steps` rows of work from cache: the hardware's prefetcher,
    // which follows one stream of misses, falls behind, so the next source and target rows are
    // fetched a slice a step while these are worked on, by the row kernel as it goes. One
    // step a pass streams as memcpy does and is left to the hardware.
    const int32_t slice = steps > 1 ? (nx + steps - 1) / steps : 0;
    for (int32_t newest = first_row(1) + 2; newest < end_row(steps) + steps + 1; newest += 2) {
        const float* fetched[lines_to_fetch::most_streams] = {};
        int32_t streams = 0;
        for (int32_t j = newest + 1; j <= newest + 2 && slice > 0; ++j) {
            if (j < end_row(0)) fetched[streams++] = row(0, j);
            if (j - steps >= first_row(steps) && j - steps < end_row(steps))
                fetched[streams++] = row(steps, j - steps);
        }
        // Rows j and j + 1 of step t read rows j - 1 to j + 2 of step t - 1; the last two of
        // them were computed just before, for the same newest source rows, and the others are
        // still in the ring.
        for (int32_t t = 1; t <= steps; ++t) {
            const int32_t from = (t - 1) * slice, to = std::min(nx, t * slice);
            lines_to_fetch fetch;
            if (from < to) {
                for (int32_t k = 0; k < streams; ++k) fetch.streams[k] = fetched[k] + from;
                fetch.lines = (to - from + 15) / 16;
            }
            const int32_t lo = std::max(newest - t - 1, first_row(t));
            const int32_t hi = std::min(newest - t + 1, end_row(t));
            if (hi <= lo) {
                fetch_all_now(fetch);
                continue;
            }
            const int32_t count = hi - lo;
            const float* rows[4] = {lo > 0 ? row(t - 1, lo - 1) : nullptr};
            float* outs[2] = {};
            for (int32_t k = 0; k < count; ++k) {
                rows[k + 1] = row(t - 1, lo + k);
                outs[k] = row(t, lo + k);
            }
            rows[count + 1] = hi < ny ? row(t - 1, hi) : nullptr;
            step_rows(rows, outs, count, nx, fetch);
            if (occupied != nullptr && t == steps) {
                for (int32_t k = 0; k < count; ++k) {
                    if (lo + k >= band_begin && lo + k < band_end)
                        *occupied = with_water_of_row(*occupied, lo + k, 0, outs[k], nx);
                }
            }
            if (watcher == nullptr) continue;
            for (int32_t k = 0; k < count; ++k) {
                if (lo + k >= band_begin && lo + k < band_end)
                    watcher->row_made(steps_before + t, lo + k, outs[k], worker);
            }
        }
    }
}

}  // namespace

cpu_plan default_cpu_plan(int32_t nx, int32_t ny) {
    cpu_plan plan{best_row_stepper().step_row, 1, ny, 1};
    const int64_t kept_rows = ring_floats_per_worker / ring_pitch(std::max(nx, 1));
    plan.steps_per_pass = static_cast<int32_t>(
        std::clamp<int64_t>(kept_rows / rows_per_step + 1, 1, most_steps_per_pass));
    plan.workers = workers_for(int64_t{nx} * ny * plan.steps_per_pass, cell_updates_per_worker);
    // A band recomputes about steps_per_pass - 1 of its neighbours' rows a step. Up to four
    // bands a worker, so that a worker whose core is taken from it for a while leaves its
    // later bands to the others, while bands stay over 32 times the rows they recompute.
    int64_t bands = 1;
    if (plan.workers > 1) {
        const int64_t worth = int64_t{ny} / (32 * std::max(1, plan.steps_per_pass - 1));
        bands = plan.workers * std::clamp<int64_t>(worth / plan.workers, 1, bands_per_worker);
    }
    plan.band_rows = static_cast<int32_t>((int64_t{ny} + bands - 1) / bands);
    return plan;
}

std::size_t scratch_floats(const cpu_plan& plan, int32_t nx) {
    const int32_t most_steps = std::max(1, plan.steps_per_pass);
    if (most_steps == 1) return 0;
    return static_cast<std::size_t>(int64_t{most_steps - 1} * rows_per_step * ring_pitch(nx) +
                                    line_floats - 1);
}

std::size_t most_scratch_floats(int32_t ncols, int32_t nrows) {
    // Narrower windows take more steps a pass; from the first width that takes one, every
    // wider one takes one too and needs no scratch.
    std::size_t most = 0;
    for (int32_t nx = 1; nx <= ncols; ++nx) {
        const cpu_plan plan = default_cpu_plan(nx, nrows);
        if (plan.steps_per_pass <= 1) break;
        most = std::max(most, scratch_floats(plan, nx));
    }
    return most;
}

float* cpu_advance(float* h, float* h_next, int32_t nx, int32_t ny, int64_t steps,
                   const cpu_plan& plan) {
    cpu_scratch scratch;
    return cpu_advance_window(h, h_next, nx, ny, nx, steps, plan, scratch);
}

void cpu_scratch::aligned_delete::operator()(float* rows) const {
    ::operator delete[](rows, std::align_val_t{64});
}

float* const* cpu_scratch::buffers(int32_t workers, std::size_t floats) {
    const std::size_t count = static_cast<std::size_t>(workers);
    if (buffers_.size() < count || floats_ < floats) {
        buffers_.clear();
        pointers_.clear();
        floats_ = floats;
        for (std::size_t k = 0; k < count; ++k) {
            buffers_.emplace_back(static_cast<float*>(
                ::operator new[](floats * sizeof(float), std::align_val_t{64})));
            pointers_.push_back(buffers_.back().get());
        }
    }
    return pointers_.data();
}

float* cpu_advance_window(float* h, float* h_next, int32_t nx, int32_t ny, int64_t stride,
                          int64_t steps, const cpu_plan& plan, cpu_scratch& scratch_rows,
                          const row_watcher* watcher, cell_box* occupied) {
    const grid_shape grid{nx, ny, stride};
    const int32_t band_rows = std::max(1, plan.band_rows);
    const int32_t bands = static_cast<int32_t>((int64_t{ny} + band_rows - 1) / band_rows);
    const int32_t workers = std::max(1, std::min(plan.workers, bands));
    const int32_t most_steps = std::max(1, plan.steps_per_pass);
    float* const* rings = scratch_rows.buffers(workers, scratch_floats(plan, nx));
    // Each worker's part of the box, on a cache line of its own.
    struct alignas(64) found_box {
        cell_box box;
    };
    std::vector<found_box> found(occupied != nullptr ? static_cast<std::size_t>(workers) : 0);

    for (int64_t done = 0; done < steps;) {
        const int32_t pass_steps =
            static_cast<int32_t>(std::min<int64_t>(most_steps, steps - done));
        const bool last = done + pass_steps == steps;
        run_parallel(bands, workers, [&](int32_t band, int32_t worker) {
            const int32_t begin = band * band_rows;
            const int32_t end =
                static_cast<int32_t>(std::min<int64_t>(ny, int64_t{begin} + band_rows));
            advance_band(h, h_next, grid, begin, end, pass_steps, rings[worker], plan.step_row,
                         watcher, done, worker,
                         last && occupied != nullptr ? &found[worker].box : nullptr);
        });
        std::swap(h, h_next);
        done += pass_steps;
    }
    if (occupied != nullptr) {
        *occupied = {};
        for (const found_box& part : found) {
            if (part.box.empty()) continue;
            *occupied = occupied->empty() ? part.box : bounding_box(*occupied, part.box);
        }
    }
    return h;
}

}  // namespace inundra
