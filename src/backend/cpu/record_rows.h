// The CPU's passes handed to a step record (record/step_record.h): what the row kernels keep
// of every row for the maps (record/pass_maps.h) and the gauges' rows, in the grid's numbering.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "grid/cell_box.h"
#include "record/step_record.h"

namespace inundra {

// For one pass over `window`, after `steps_before` steps. `kept_rows` are the workers' rows
// (kept_rows_floats of the grid's width each), `rising_rows` and `wet_rows` pass_keeping's, one a
// row of the grid, kept from pass to pass (all clear before the first but for wet_rows, which
// holds wet_rows_of the first depths), and `wet_rows_after` as many more.
class record_rows final : public row_watcher {
   public:
    record_rows(step_record& record, const cell_box& window, int64_t steps_before,
                float* const* kept_rows, uint8_t* rising_rows, uint8_t* wet_rows,
                uint8_t* wet_rows_after);
    const std::vector<uint8_t>* sees_row() const override { return &gauge_rows_; }
    void row_made(int64_t step, int32_t row, const float* depths, int32_t worker) const override;
    const pass_keeping* keeping() const override { return keeping_ ? &*keeping_ : nullptr; }
    void wet_changed(int64_t step, int32_t row, const float* before, const float* after,
                     float threshold_before) const override;
    void pass_kept(int32_t row, const float* maxima, const int32_t* maxima_steps) const override;
    void pass_rose(int32_t row, const float* depths, int64_t step) const override;

   private:
    step_record& record_;
    cell_box window_;
    int64_t steps_before_;
    std::vector<uint8_t> gauge_rows_;
    std::optional<pass_keeping> keeping_;
};

// Per row of an ncols x nrows grid of `depths`, whether a cell of it is above `threshold`.
std::vector<uint8_t> wet_rows_of(const float* depths, int32_t ncols, int32_t nrows,
                                 float threshold);

// After step `steps_done`, whose depths `depths` holds (the whole grid): the maps complete, the
// rising rows folded in (and cleared) and the wet spells closed.
void finish_record_rows(step_record& record, std::vector<uint8_t>& rising_rows, const float* depths,
                        int64_t steps_done);

}  // namespace inundra
