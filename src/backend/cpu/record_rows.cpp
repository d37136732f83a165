/*
 * Passes what the row kernels report about one window on to the step record, shifting window rows
 * and columns to the grid's. wet_rows_of makes the wet flags the first pass starts from, a
 * record_rows then serves each pass, and finish_record_rows folds in the rows still flagged as
 * rising once the steps are done.
 */
#include "backend/cpu/record_rows.h"

#include "record/pass_maps.h"

namespace inundra {

record_rows::record_rows(step_record& record, const cell_box& window, int64_t steps_before,
                         float* const* kept_rows, uint8_t* rising_rows, uint8_t* wet_rows,
                         uint8_t* wet_rows_after)
    : record_(record), window_(window), steps_before_(steps_before) {
    // Indexed from the window's first row, as the callbacks' rows are: with row_begin 100, entry 3
    // answers for grid row 103.
    for (int32_t row = window.row_begin; row < window.row_end; ++row)
        gauge_rows_.push_back(record.has_gauge_in_row(row) ? 1 : 0);
    // Without maps keeping_ stays empty and keeping() returns null. The flag arrays cover the
    // whole grid, so they are advanced to the window's first row; kept_rows belongs to the workers
    // and is not.
    if (record.has_maps())
        keeping_ = pass_keeping{kept_rows,
                                record.threshold(),
                                steps_before,
                                steps_before == 0,
                                rising_rows + window.row_begin,
                                wet_rows + window.row_begin,
                                wet_rows_after + window.row_begin};
}

void record_rows::row_made(int64_t step, int32_t row, const float* depths, int32_t) const {
    // The step counts within the pass: step 3 after 40 earlier steps is recorded as 43.
    record_.record_gauges(steps_before_ + step, window_.row_begin + row, window_.col_begin, depths,
                          window_.cols());
}

void record_rows::wet_changed(int64_t step, int32_t row, const float* before, const float* after,
                              float threshold_before) const {
    record_wet_changes(record_, static_cast<int32_t>(step), window_.row_begin + row,
                       window_.col_begin, before, after, window_.cols(), threshold_before);
}

void record_rows::pass_kept(int32_t row, const float* maxima, const int32_t* maxima_steps) const {
    fold_maxima(record_, window_.row_begin + row, window_.col_begin, maxima, maxima_steps,
                window_.cols());
}

void record_rows::pass_rose(int32_t row, const float* depths, int64_t step) const {
    fold_depths(record_, window_.row_begin + row, window_.col_begin, depths,
                static_cast<int32_t>(step), window_.cols());
}

std::vector<uint8_t> wet_rows_of(const float* depths, int32_t ncols, int32_t nrows,
                                 float threshold) {
    std::vector<uint8_t> wet(static_cast<std::size_t>(nrows), 0);
    // A cell exactly at the threshold leaves its row dry. The index is 64-bit because 50000 x
    // 50000 cells overflow int32_t.
    for (int32_t row = 0; row < nrows; ++row)
        for (int32_t col = 0; col < ncols; ++col)
            wet[static_cast<std::size_t>(row)] |= depths[int64_t{row} * ncols + col] > threshold;
    return wet;
}

void finish_record_rows(step_record& record, std::vector<uint8_t>& rising_rows, const float* depths,
                        int64_t steps_done) {
    const int32_t ncols = record.ncols();
    for (int32_t row = 0; row < record.nrows(); ++row) {
        uint8_t& rising = rising_rows[static_cast<std::size_t>(row)];
        if (!rising) continue;
        fold_depths(record, row, 0, depths + int64_t{row} * ncols, static_cast<int32_t>(steps_done),
                    ncols);
        // Cleared so that a second call does not fold the row again.
        rising = 0;
    }
    close_wet_spells(record, steps_done, depths);
}

}  // namespace inundra
