// The flood maps a step record must hold after the reference steps, cell by cell through
// record_cell (record/record_cell.h), for the tests of the backends that keep them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "numeric/float_bits.h"
#include "record/record_cell.h"
#include "record/step_record.h"

namespace inundra::testing {

struct cell_maps {
    float max_depth = 0.0f;
    int32_t max_depth_step = no_step, arrival_step = no_step, wet_steps = 0;
};

// Every cell of `depths`, the grid after step `step`, into `expected`.
inline void record_every_cell(const std::vector<float>& depths, int32_t step, float threshold,
                              std::vector<cell_maps>& expected) {
    for (std::size_t cell = 0; cell < depths.size(); ++cell) {
        cell_maps& m = expected[cell];
        record_cell(depths[cell], step, threshold, m.max_depth, m.max_depth_step, m.arrival_step,
                    m.wet_steps);
    }
}

// The record holds `expected` bit for bit; the step of the maximum only where it holds.
inline void expect_maps(step_record& record, const std::vector<cell_maps>& expected) {
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const cell_maps& cell = expected[k];
        EXPECT_EQ(bits_of(record.max_depth()[k]), bits_of(cell.max_depth));
        EXPECT_EQ(record.arrival_step()[k], cell.arrival_step);
        EXPECT_EQ(record.wet_steps()[k], cell.wet_steps);
        if (cell.arrival_step != no_step) {
            EXPECT_EQ(record.max_depth_step()[k], cell.max_depth_step);
        }
    }
}

}  // namespace inundra::testing
