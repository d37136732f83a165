// Diffusion steps on the CPU with the run's step (run_step), bit for bit those of the CUDA kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "backend/cpu/row_kernels.h"
#include "grid/cell_box.h"
#include "rule/diffusion_rule.h"

namespace inundra {

// The most steps one pass over a band takes while it stays in cache. Each pass ends in a wait
// for every worker, and a wet box of a few hundred cells a side takes a pass in tens of
// microseconds on several cores: 12 steps rather than 8 took a tenth less time on 4 to 6.
constexpr int32_t most_steps_per_pass = 12;

// How the CPU takes steps: rows are grouped in bands that threads take in turn, and a band
// may take several steps in one sweep over its rows (temporal blocking), recomputing the
// `steps_per_pass` - 1 rows on each side that it needs from its neighbours.
struct cpu_plan {
    row_stepper step_row;
    int32_t workers;
    int32_t band_rows;
    int32_t steps_per_pass;
    keeping_row_stepper step_and_keep = nullptr;  // step_row's own; the best one's where null
};

// A plan suited to the grid's shape and this machine.
cpu_plan default_cpu_plan(int32_t nx, int32_t ny);

// Floats each worker's scratch rows need for a window nx wide under `plan`.
std::size_t scratch_floats(const cpu_plan& plan, int32_t nx);
// The most scratch_floats of any window of an ncols x nrows grid under its default plan.
std::size_t most_scratch_floats(int32_t ncols, int32_t nrows);

// Takes `steps` steps from the depths in `h`, using `h_next` as the second buffer; returns
// whichever of the two holds the result.
float* cpu_advance(float* h, float* h_next, int32_t nx, int32_t ny, int64_t steps,
                   const cpu_plan& plan);

// The workers' scratch rows for temporal blocking, kept between calls so that a backend
// stepping a few steps at a time does not map fresh memory for every pass.
class cpu_scratch {
   public:
    // A buffer of at least `floats` floats, starting on a cache line, for each of `workers`
    // workers; the buffers are kept, and made again only when more are asked for.
    float* const* buffers(int32_t workers, std::size_t floats);

   private:
    struct aligned_delete {
        void operator()(float* rows) const;
    };
    std::vector<std::unique_ptr<float[], aligned_delete>> buffers_;
    std::vector<float*> pointers_;
    std::size_t floats_ = 0;
};

// Floats of each worker's rows that a row_watcher's pass_keeping points at, for windows up to
// nx wide.
std::size_t kept_rows_floats(int32_t nx);

// What the row kernels keep of every row of every step for a row_watcher, in each worker's
// `rows` (kept_rows_floats floats each): see row_keeping.
struct pass_keeping {
    float* const* rows;
    float threshold;
    int64_t steps_before;  // the kept steps count on from it: steps_before + 1 for the call's first
    bool before_first_step_dry;  // the depths before the call's first step count as dry
    // Per row of the window, set where the maxima that row_watcher has not been told of are
    // its depths, first reached at steps_before: every cell rose at every step since. The
    // kernels leave it so for the rows that rise through the call, and tell the others.
    uint8_t* rising_rows;
    // Per row of the window, clear where no cell of the row is wet (above `threshold`), as the
    // depths are before the call and after it; and as many rows that a pass writes for the next
    // while the others read the first: bands read the rows beside theirs.
    uint8_t* wet_rows;
    uint8_t* wet_rows_after;
};

// Told of the rows of every step of a pass as they are made, while they are still in cache:
// each row of each step once, rows of one band by one worker, of different bands by several at
// once.
class row_watcher {
   public:
    virtual ~row_watcher() = default;
    // Row `row` of the window after step `step` of the call (from 1), nx depths, made by worker
    // `worker` (from 0, below the plan's workers), which makes every step of the row in a pass;
    // for the rows that sees_row() names alone.
    virtual void row_made(int64_t step, int32_t row, const float* depths, int32_t worker) const {
        (void)step, (void)row, (void)depths, (void)worker;
    }
    // Per row of the window, whether row_made is told of it; null for every row. Asked once a
    // pass, so that the rows it does not name cost nothing.
    virtual const std::vector<uint8_t>* sees_row() const { return nullptr; }

    // What the kernels keep of every row, or null for nothing.
    virtual const pass_keeping* keeping() const { return nullptr; }
    // Step `step` may have taken a cell of row `row` across the threshold, one way or the other
    // (a cell of it is wet on one side): `before` and `after` are the row's depths on either
    // side of it, and `threshold_before` the depth above which a cell counted as wet before it.
    virtual void wet_changed(int64_t step, int32_t row, const float* before, const float* after,
                             float threshold_before) const {
        (void)step, (void)row, (void)before, (void)after, (void)threshold_before;
    }
    // After the pass's last step of row `row`: each cell's maximum over the pass and the first
    // step that reached it (counted as pass_keeping says), nx of each.
    virtual void pass_kept(int32_t row, const float* maxima, const int32_t* maxima_steps) const {
        (void)row, (void)maxima, (void)maxima_steps;
    }
    // The same, for a row whose every cell rose at every step (or stayed at or below +0.0) since
    // it was last told: its maxima are `depths`, its depths after step `step`, first reached at
    // that step (or not above the +0.0 a maximum starts at).
    virtual void pass_rose(int32_t row, const float* depths, int64_t step) const {
        (void)row, (void)depths, (void)step;
    }
};

// cpu_advance on an nx x ny window of larger grids whose rows lie `stride` floats apart. The
// window's edges count as the grid's: cells beyond them add nothing, which gives the same
// bits as adding +0.0, so a window that holds every cell a step may wet gives the grid's result.
// `scratch` keeps the workers' rows between calls; `watcher`, where given, sees every row made;
// `occupied`, where given, is set to occupied_box (wet_region.h) of the result, in the window's
// numbering, found as its rows are made.
float* cpu_advance_window(float* h, float* h_next, int32_t nx, int32_t ny, int64_t stride,
                          int64_t steps, const cpu_plan& plan, cpu_scratch& scratch,
                          const row_watcher* watcher = nullptr, cell_box* occupied = nullptr);

}  // namespace inundra
