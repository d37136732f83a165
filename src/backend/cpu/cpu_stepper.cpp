// Diffusion steps on the CPU (cpu_stepper.h): bands of rows that take several steps in one
// sweep, each row through the chosen row kernel.
#include "backend/cpu/cpu_stepper.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "backend/cpu/kept_lanes.h"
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

// Rows of one band whose steps a pass is still taking: a row's first step of the pass comes
// after the row one band-row below it had its first, its last after the row above had its last,
// and step t of a pass works on rows t and t + 1 above its newest source rows, so at most
// most_steps_per_pass + 1 rows of a worker's band are between their first and last step. Each
// keeps its place in the worker's kept rows; one place more takes what the kernels keep of the
// rows recomputed from the neighbours' bands, which is not used.
constexpr int32_t rows_in_pass = most_steps_per_pass + 2;

// What advance_band keeps for a watcher: the watcher's part, a worker's rows, and the kernel.
struct band_keeping {
    const pass_keeping* pass;
    float* rows;
    keeping_row_stepper step_and_keep;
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
                  const row_watcher* watcher, const band_keeping& keeping, int64_t steps_before,
                  int32_t worker, cell_box* occupied) {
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
    const auto own = [&](int32_t j) { return j >= band_begin && j < band_end; };
    const std::vector<uint8_t>* seen = watcher ? watcher->sees_row() : nullptr;
    const auto sees = [&](int32_t j) { return own(j) && (seen == nullptr || (*seen)[j] != 0); };
    // Each own row's place in the kept rows (the maxima, then their steps); the others share one.
    const auto place_of = [&](int32_t j) { return own(j) ? j % rows_in_pass : rows_in_pass; };
    const auto kept_maxima = [&](int32_t place) {
        return keeping.rows + shift + int64_t{2 * place} * pitch;
    };
    const auto kept_steps = [&](int32_t place) {
        return reinterpret_cast<int32_t*>(kept_maxima(place) + pitch);
    };
    // Per place, whether its row's maxima are kept in it, or in the row's latest depths while
    // every cell rose at every step (keep_mode::rising), as they mostly do: since the pass's
    // first step, or since before the pass where the row is one of pass_keeping's rising rows.
    bool in_place[rows_in_pass + 1] = {};
    // Whether row j of step t may hold a wet cell: of step 0, pass_keeping's wet_rows; of the
    // band's own rows of a later step, at [t - 1][j % rows_per_step] as the ring keeps its rows.
    // The rows it makes of its neighbours' bands take the plain kernel, and may.
    bool wet_ring[most_steps_per_pass][rows_per_step] = {};
    const auto wet_row = [&](int32_t t, int32_t j) {
        if (j < 0 || j >= ny) return false;
        if (t == 0) return keeping.pass->wet_rows[j] != 0;
        return !own(j) || wet_ring[t - 1][j % rows_per_step];
    };
    // Out of the walk's own code, which stays as lean as without a watcher.
    const auto keep_rows = [&](const float* const* rows, float* const* outs, int32_t count,
                               int32_t lo, int32_t t, const lines_to_fetch& fetch)
        __attribute__((noinline)) {
        const pass_keeping& pass = *keeping.pass;
        row_keeping kept;
        kept.step = static_cast<int32_t>(pass.steps_before + steps_before + t);
        kept.threshold = pass.threshold;
        kept.threshold_before = pass.before_first_step_dry && steps_before + t == 1
                                    ? std::numeric_limits<float>::infinity()
                                    : pass.threshold;
        bool any_in_place = false, all_rising = true, wet_rows = false;
        int32_t places[2] = {rows_in_pass, rows_in_pass};
        for (int32_t k = 0; k < count; ++k) {
            places[k] = place_of(lo + k);
            kept.maxima[k] = kept_maxima(places[k]);
            kept.maxima_steps[k] = kept_steps(places[k]);
            wet_rows |= wet_row(t - 1, lo + k);
            if (places[k] == rows_in_pass) continue;
            if (t == 1) in_place[places[k]] = false;
            any_in_place |= in_place[places[k]];
            all_rising &= pass.rising_rows[lo + k] != 0;
        }
        kept.known = wet_rows                                               ? wetness::any
                     : wet_row(t - 1, lo - 1) || wet_row(t - 1, lo + count) ? wetness::dry_rows
                                                                            : wetness::dry_around;
        if (t == 1) {
            // Rows of one call are kept alike: a rising row beside one that is not is taken in.
            for (int32_t k = 0; k < count && !all_rising; ++k) {
                uint8_t& rising = pass.rising_rows[lo + k];
                if (!own(lo + k) || !rising) continue;
                watcher->pass_rose(lo + k, rows[k + 1], kept.step - 1);
                rising = 0;
            }
            kept.mode = all_rising ? keep_mode::rising : keep_mode::first;
        } else {
            kept.mode = any_in_place ? keep_mode::later : keep_mode::rising;
        }
        // Rows of one call are kept alike: one that rose so far starts its maxima.
        for (int32_t k = 0; k < count && any_in_place; ++k) {
            bool& place = in_place[places[k]];
            if (places[k] == rows_in_pass || place) continue;
            keep_maxima_from(kept_row(kept, k), rows[k + 1], nullptr, nx);
            place = true;
        }
        keeping.step_and_keep(rows, outs, count, nx, fetch, kept);
        for (int32_t k = 0; k < count; ++k) {
            wet_ring[t - 1][(lo + k) % rows_per_step] = kept.wet[k];
            if (places[k] == rows_in_pass) continue;
            bool& place = in_place[places[k]];
            if (kept.mode == keep_mode::rising && (kept.fell[k] || kept.stayed[k])) {
                keep_maxima_from(kept_row(kept, k), rows[k + 1], outs[k], nx);
                place = true;
            }
            if (kept.crossed[k])
                watcher->wet_changed(kept.step, lo + k, rows[k + 1], outs[k],
                                     kept.threshold_before);
            if (t < steps) continue;
            if (place) watcher->pass_kept(lo + k, kept.maxima[k], kept.maxima_steps[k]);
            pass.rising_rows[lo + k] = place ? 0 : 1;
            pass.wet_rows_after[lo + k] = kept.wet[k] ? 1 : 0;
        }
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
            if (keeping.pass != nullptr && (own(lo) || own(hi - 1)))
                keep_rows(rows, outs, count, lo, t, fetch);
            else
                step_rows(rows, outs, count, nx, fetch);
            if (occupied != nullptr && t == steps) {
                for (int32_t k = 0; k < count; ++k) {
                    if (lo + k >= band_begin && lo + k < band_end)
                        *occupied = with_water_of_row(*occupied, lo + k, 0, outs[k], nx);
                }
            }
            if (watcher == nullptr) continue;
            for (int32_t k = 0; k < count; ++k)
                if (sees(lo + k)) watcher->row_made(steps_before + t, lo + k, outs[k], worker);
        }
    }
}

}  // namespace

cpu_plan default_cpu_plan(int32_t nx, int32_t ny) {
    cpu_plan plan{best_row_stepper().step_row, 1, ny, 1, best_row_stepper().step_and_keep};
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

std::size_t kept_rows_floats(int32_t nx) {
    return static_cast<std::size_t>(int64_t{rows_in_pass + 1} * 2 * ring_pitch(nx) + line_floats -
                                    1);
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
    const pass_keeping* keeping = watcher ? watcher->keeping() : nullptr;
    // Kept rows have places for this many steps a pass.
    const int32_t most_steps =
        std::clamp(plan.steps_per_pass, 1, keeping ? most_steps_per_pass : INT32_MAX);
    float* const* rings = scratch_rows.buffers(workers, scratch_floats(plan, nx));
    // Each worker's part of the box, on a cache line of its own.
    struct alignas(64) found_box {
        cell_box box;
    };
    std::vector<found_box> found(occupied != nullptr ? static_cast<std::size_t>(workers) : 0);
    const keeping_row_stepper step_and_keep =
        plan.step_and_keep ? plan.step_and_keep : best_row_stepper().step_and_keep;

    std::optional<pass_keeping> this_pass;
    if (keeping != nullptr) this_pass = *keeping;
    for (int64_t done = 0; done < steps;) {
        const int32_t pass_steps =
            static_cast<int32_t>(std::min<int64_t>(most_steps, steps - done));
        const bool last = done + pass_steps == steps;
        run_parallel(bands, workers, [&](int32_t band, int32_t worker) {
            const int32_t begin = band * band_rows;
            const int32_t end =
                static_cast<int32_t>(std::min<int64_t>(ny, int64_t{begin} + band_rows));
            const band_keeping kept{keeping ? &*this_pass : nullptr,
                                    keeping ? keeping->rows[worker] : nullptr, step_and_keep};
            advance_band(h, h_next, grid, begin, end, pass_steps, rings[worker], plan.step_row,
                         watcher, kept, done, worker,
                         last && occupied != nullptr ? &found[worker].box : nullptr);
        });
        std::swap(h, h_next);
        if (this_pass) std::swap(this_pass->wet_rows, this_pass->wet_rows_after);
        done += pass_steps;
    }
    if (this_pass && this_pass->wet_rows != keeping->wet_rows)
        std::copy_n(this_pass->wet_rows, ny, keeping->wet_rows);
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
