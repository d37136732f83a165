// One row of a diffusion step on the CPU with the run's step (run_step, rule/diffusion_rule.h),
// built for several instruction sets and chosen once by what the processor has. Every variant
// gives the bits of diffuse_cell.
#pragma once

#include <cstdint>

namespace inundra {

// Cache lines for a row kernel to ask L2 for as it goes: `lines` lines from each stream on;
// streams may be null. Spread over the rows' work, the misses overlap it; asked for all at
// once, they fill the core's miss buffers and stall it.
struct lines_to_fetch {
    static constexpr int32_t most_streams = 4;
    const float* streams[most_streams] = {};
    int32_t lines = 0;
};

// Asks for every line of `fetch` at once: where no loop runs to spread them.
inline void fetch_all_now(const lines_to_fetch& fetch) {
    for (const float* stream : fetch.streams)
        if (stream)
            for (int32_t k = 0; k < fetch.lines; ++k) __builtin_prefetch(stream + 16 * k, 0, 2);
}

// Computes columns [0, nx) of `count` (1 or 2) adjacent rows from the start-of-step rows
// around them: rows[0] is the row above the first (null at the grid's edge), rows[1] to
// rows[count] the rows stepped, rows[count + 1] the row below the last (null at the grid's
// edge). outs[k] takes the new depths of rows[k + 1] and must not overlap the inputs.
using row_stepper = void (*)(const float* const* rows, float* const* outs, int32_t count,
                             int32_t nx, const lines_to_fetch& fetch);

// How a row kernel keeps the maxima of the rows it makes over the steps of a pass.
enum class keep_mode {
    none,    // not at all: the plain kernel
    first,   // the pass's first step: its depths are the maxima so far, kept nowhere
    rising,  // no depth fell so far: the latest are the maxima, kept nowhere; tells where a
             // depth fell this step (backend/cpu/kept_lanes.h says what else must hold)
    later,   // in maxima and maxima_steps: they move on a strictly greater depth, to its step
};

// What a row kernel keeps of the rows it makes for the flood maps, while their depths are in
// registers (record/pass_maps.h folds it into the maps): for each row made, the maxima over the
// steps of a pass as `mode` says, and what the step did about the threshold, so that the other
// rows need no other work.
// What a row kernel may take as known of the threshold before a step, from the least known to the
// most: the cells it tells of then need fewer compares. A cell is wet above row_keeping's
// threshold.
enum class wetness {
    any,         // nothing
    dry_rows,    // no cell of rows[k + 1] is wet, for each k whose results are used
    dry_around,  // no cell of rows[0] to rows[count + 1] is wet
};

struct row_keeping {
    keep_mode mode = keep_mode::first;
    float* maxima[2] = {};
    int32_t* maxima_steps[2] = {};
    int32_t step = 0;
    float threshold = 0.0f;         // a depth above it is wet
    float threshold_before = 0.0f;  // a depth of rows[k + 1] above it was wet before the step:
                                    // the threshold, or +inf before a run's first step
    wetness known = wetness::any;
    bool wet[2] = {};      // set: a cell of outs[k] is wet
    bool crossed[2] = {};  // set: a cell is wet on one side of the step alone
    bool fell[2] = {};     // set by `rising`: a depth fell below its rows[k + 1]
    bool stayed[2] = {};   // set by `rising` where a wet depth of outs[k] is not above its
                           // rows[k + 1]; it may be set wherever wet[k] is with dry_rows known
};

// row_stepper, keeping what `keeping` asks of outs[k] in its k-th places, which must not overlap
// the rows.
using keeping_row_stepper = void (*)(const float* const* rows, float* const* outs, int32_t count,
                                     int32_t nx, const lines_to_fetch& fetch, row_keeping& keeping);

struct row_stepper_variant {
    const char* name;
    row_stepper step_row;  // null where this build or this processor cannot run it
    const char* needs;     // the instructions it needs
    keeping_row_stepper step_and_keep = nullptr;  // null where step_row is
};

// The fastest variant this processor runs.
const row_stepper_variant& best_row_stepper();
// Every variant this processor runs, fastest first, the portable one last (for tests).
int32_t available_row_steppers(const row_stepper_variant** variants);
// Every variant there is, runnable or not, in the same order (for tests that name each).
int32_t all_row_steppers(const row_stepper_variant** variants);

}  // namespace inundra
