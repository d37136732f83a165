/*
 * Keeps a record's flood maps one span of a row at a time: the deepest depth of each cell with the
 * step that reached it, the first wet step, and the number of wet steps. The folds and the wet
 * changes touch separate maps, so neither relies on the other having run. Each of them has one
 * body templated on how its loop is run, which the public functions and the test seams share. Wet
 * counts are provisional while spells are open: close_wet_spells settles them, and
 * reopen_wet_spells must run before more wet changes are recorded.
 */
#include "record/pass_maps.h"

#include <utility>

#include "record/record_cell.h"
#include "record/widest_lanes.h"

namespace inundra {
namespace {

// The maximum moves only on a strictly greater depth, so a later run of steps whose maximum is
// no greater keeps the earlier step. Through values, so that the loops vectorise.
struct fold_loop {
    // __restrict promises that the arrays do not overlap, so the record's own maps must not be
    // passed as the maxima.
    static INUNDRA_INLINED void run(float* __restrict max_depth, int32_t* __restrict max_depth_step,
                                    const float* __restrict maxima,
                                    const int32_t* __restrict maxima_steps, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // Decided once, before max_depth is overwritten: the step's choice below needs the
            // comparison with the old maximum.
            const bool higher = maxima[i] > max_depth[i];
            max_depth[i] = higher ? maxima[i] : max_depth[i];
            max_depth_step[i] = higher ? maxima_steps[i] : max_depth_step[i];
        }
    }
};

// As fold_loop, but one step number stands for the whole span, so no array of steps is needed.
struct fold_depths_loop {
    static INUNDRA_INLINED void run(float* __restrict max_depth, int32_t* __restrict max_depth_step,
                                    const float* __restrict depths, int32_t step, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const bool higher = depths[i] > max_depth[i];
            max_depth[i] = higher ? depths[i] : max_depth[i];
            max_depth_step[i] = higher ? step : max_depth_step[i];
        }
    }
};

// Whether a cell is wet on one side of a step and not on the other.
struct crossing_loop {
    static INUNDRA_INLINED void run(const float* __restrict before, const float* __restrict after,
                                    int32_t count, float threshold, float threshold_before,
                                    bool& any) {
        // Gathered without an early exit, which would keep the loop from vectorising. With both
        // thresholds 0.1, depths 0.05 then 0.2 give 1 ^ 0 = 1, a crossing; 0.2 then 0.3 give 1 ^ 1
        // = 0.
        int32_t crossed = 0;
        for (int32_t i = 0; i < count; ++i)
            crossed |= (after[i] > threshold ? 1 : 0) ^ (before[i] > threshold_before ? 1 : 0);
        any = crossed != 0;
    }
};

// Adds `closing` to the wet_steps of every cell wet in `depths`.
void add_to_open_spells(step_record& record, int64_t closing, const float* depths) {
    if (!record.has_maps()) return;
    std::vector<int32_t>& wet_steps = record.wet_steps();
    const float threshold = record.threshold();
    // Covers the whole grid, so `depths` must hold a value for every cell. The sum is taken in 64
    // bits, as `closing` is, and must fit 32 bits again once added.
    for (std::size_t k = 0; k < wet_steps.size(); ++k)
        if (depths[k] > threshold)
            wet_steps[k] = static_cast<int32_t>(int64_t{wet_steps[k]} + closing);
}

// Runs a loop as built for the widest instruction set this processor has.
struct widest_lanes {
    template <class Loop, class... Args>
    void run(Args&&... args) const {
        // Forwarding keeps references as references, which is how crossing_loop's `any` gets back
        // to the caller.
        run_on_widest_lanes<Loop>(std::forward<Args>(args)...);
    }
};

template <class Lanes>
void fold_maxima_on(const Lanes& lanes, step_record& record, int32_t row, int32_t col_begin,
                    const float* maxima, const int32_t* maxima_steps, int32_t count) {
    // In 64 bits because the product can pass the 32-bit range: row 50000 of 50000 columns starts
    // at 2500000000. Only the maps are offset; maxima[0] already belongs to column col_begin.
    const int64_t first = int64_t{row} * record.ncols() + col_begin;
    lanes.template run<fold_loop>(record.max_depth().data() + first,
                                  record.max_depth_step().data() + first, maxima, maxima_steps,
                                  count);
}

template <class Lanes>
void fold_depths_on(const Lanes& lanes, step_record& record, int32_t row, int32_t col_begin,
                    const float* depths, int32_t step, int32_t count) {
    const int64_t first = int64_t{row} * record.ncols() + col_begin;
    lanes.template run<fold_depths_loop>(record.max_depth().data() + first,
                                         record.max_depth_step().data() + first, depths, step,
                                         count);
}

template <class Lanes>
void record_wet_changes_on(const Lanes& lanes, step_record& record, int32_t step, int32_t row,
                           int32_t col_begin, const float* before, const float* after,
                           int32_t count, float threshold_before) {
    const float threshold = record.threshold();
    bool any = false;
    lanes.template run<crossing_loop>(before, after, count, threshold, threshold_before, any);
    // A span where no cell crosses leaves both maps untouched, so the scalar loop below runs only
    // where there is something to change.
    if (!any) return;
    const int64_t first = int64_t{row} * record.ncols() + col_begin;
    int32_t* arrival_step = record.arrival_step().data() + first;
    int32_t* wet_steps = record.wet_steps().data() + first;
    for (int32_t i = 0; i < count; ++i) {
        // The same two tests as in crossing_loop; they must stay alike, or the early return would
        // skip changes this loop would have recorded.
        const bool wet = after[i] > threshold, was_wet = before[i] > threshold_before;
        // A cell that stays wet needs no update, since the opening and closing steps alone give
        // the length of its spell.
        if (wet == was_wet) continue;
        // A spell of steps s to e adds e + 1 - s: -s as it opens, e + 1 on the step it closes.
        if (wet) {
            // Wet from step 3 and dry at step 6: 0 - 3 + 6 = 3, for steps 3, 4 and 5. An open
            // spell can therefore leave the count negative.
            wet_steps[i] -= step;
            // Later spells find a step here and leave it, so the first arrival stands.
            if (arrival_step[i] == no_step) arrival_step[i] = step;
        } else {
            wet_steps[i] += step;
        }
    }
}

}  // namespace

void fold_maxima(step_record& record, int32_t row, int32_t col_begin, const float* maxima,
                 const int32_t* maxima_steps, int32_t count) {
    fold_maxima_on(widest_lanes{}, record, row, col_begin, maxima, maxima_steps, count);
}

void fold_depths(step_record& record, int32_t row, int32_t col_begin, const float* depths,
                 int32_t step, int32_t count) {
    fold_depths_on(widest_lanes{}, record, row, col_begin, depths, step, count);
}

void record_wet_changes(step_record& record, int32_t step, int32_t row, int32_t col_begin,
                        const float* before, const float* after, int32_t count,
                        float threshold_before) {
    record_wet_changes_on(widest_lanes{}, record, step, row, col_begin, before, after, count,
                          threshold_before);
}

#ifdef INUNDRA_TEST_SEAMS
namespace {
// Offers the same `run` as widest_lanes but on the copy it is given, so tests exercise the very
// bodies that the public functions use.
struct chosen_lanes {
    test_seams::lanes copy;
    template <class Loop, class... Args>
    void run(Args&&... args) const {
        test_seams::run_on_lanes<Loop>(copy, std::forward<Args>(args)...);
    }
};
}  // namespace

void test_seams::fold_maxima(lanes copy, step_record& record, int32_t row, int32_t col_begin,
                             const float* maxima, const int32_t* maxima_steps, int32_t count) {
    fold_maxima_on(chosen_lanes{copy}, record, row, col_begin, maxima, maxima_steps, count);
}

void test_seams::fold_depths(lanes copy, step_record& record, int32_t row, int32_t col_begin,
                             const float* depths, int32_t step, int32_t count) {
    fold_depths_on(chosen_lanes{copy}, record, row, col_begin, depths, step, count);
}

void test_seams::record_wet_changes(lanes copy, step_record& record, int32_t step, int32_t row,
                                    int32_t col_begin, const float* before, const float* after,
                                    int32_t count, float threshold_before) {
    record_wet_changes_on(chosen_lanes{copy}, record, step, row, col_begin, before, after, count,
                          threshold_before);
}
#endif

void close_wet_spells(step_record& record, int64_t last_step, const float* depths) {
    // A spell open since step 3 with last_step 7 holds -3 and becomes -3 + 8 = 5, for steps 3 to
    // 7. If step 9 then dried the cell without a reopen, the count would be 14 instead of 6.
    add_to_open_spells(record, last_step + 1, depths);
}

void reopen_wet_spells(step_record& record, int64_t last_step, const float* depths) {
    // Takes the same 8 off again, back to -3; the depths must be those given at closing, so that
    // the same cells are picked.
    add_to_open_spells(record, -(last_step + 1), depths);
}

}  // namespace inundra
