// The flood maps of a step_record as a backend keeps them that steps several times through each
// row while it is in cache (the CPU's passes, backend/cpu/cpu_stepper.h): each row's maxima over
// the pass folded in once, and the wet counts moved only where a cell crosses the threshold. The
// same maps as record_cell (record_cell.h) after every step, once close_wet_spells has run.
#pragma once

#include <cstdint>

#include "record/step_record.h"
#include "record/widest_lanes.h"

namespace inundra {

// Columns [col_begin, col_begin + count) of row `row`: each cell's maximum over some steps after
// those the maps hold, and the first of those steps that reached it.
void fold_maxima(step_record& record, int32_t row, int32_t col_begin, const float* maxima,
                 const int32_t* maxima_steps, int32_t count);

// The same for a run of steps whose maxima are `depths`, first reached at step `step`.
void fold_depths(step_record& record, int32_t row, int32_t col_begin, const float* depths,
                 int32_t step, int32_t count);

// Step `step` (from 1) took the row's depths from `before` to `after`: where a cell became wet,
// a wet spell opens (and the cell arrives, the first time); where it became dry, its spell
// closes. A cell counted as wet before the step above `threshold_before` (+inf before the first
// step: the grid before it does not count), after it above the record's threshold.
// While spells are open, wet_steps holds the steps of the closed ones less the first step of
// the open one.
void record_wet_changes(step_record& record, int32_t step, int32_t row, int32_t col_begin,
                        const float* before, const float* after, int32_t count,
                        float threshold_before);

// After step `last_step`, whose depths `depths` holds (the whole grid): closes every open spell,
// so that wet_steps counts the steps above the threshold.
void close_wet_spells(step_record& record, int64_t last_step, const float* depths);
// Undoes close_wet_spells with the same arguments, so that steps can follow.
void reopen_wet_spells(step_record& record, int64_t last_step, const float* depths);

#ifdef INUNDRA_TEST_SEAMS
namespace test_seams {
// fold_maxima, fold_depths and record_wet_changes with `copy`'s copy of their loops
// (record/widest_lanes.h).
void fold_maxima(lanes copy, step_record& record, int32_t row, int32_t col_begin,
                 const float* maxima, const int32_t* maxima_steps, int32_t count);
void fold_depths(lanes copy, step_record& record, int32_t row, int32_t col_begin,
                 const float* depths, int32_t step, int32_t count);
void record_wet_changes(lanes copy, step_record& record, int32_t step, int32_t row,
                        int32_t col_begin, const float* before, const float* after, int32_t count,
                        float threshold_before);
}  // namespace test_seams
#endif

}  // namespace inundra
