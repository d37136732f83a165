// The flood maps as each row kernel keeps them (backend/cpu/kept_lanes.h) and the CPU's passes
// fold them in (backend/cpu/record_rows.h): the maps of record_cell after every reference step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/cpu/record_rows.h"
#include "expected_maps.h"
#include "numeric/float_bits.h"
#include "record/record_cell.h"
#include "record/step_record.h"
#include "reference_step.h"
#include "row_variants.h"

namespace inundra {
namespace {

using testing::cell_maps;
using testing::expect_maps;
using testing::record_every_cell;
using testing::reference_diffusion_step;

constexpr float threshold = 1.0f;

// Depths that rise and fall by turns, cross the threshold both ways, stay put wet (inside a
// flat block above the threshold) and dry (inside one below it, and where dry), in any grid.
std::vector<float> mixed_depths(int32_t nx, int32_t ny) {
    std::vector<float> h(static_cast<std::size_t>(nx) * ny, 0.0f);
    for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            float& cell = h[static_cast<std::size_t>(j) * nx + i];
            if (i < nx / 3 && j < ny / 2)
                cell = 2.0f;
            else if (i >= 2 * nx / 3 && j >= ny / 2)
                cell = 0.5f;
            else if ((i * 7 + j * 13) % 5 == 0)
                cell = static_cast<float>((i * 37 + j * 11) % 101) / 20.0f;
        }
    }
    return h;
}

struct pass_shape {
    int32_t nx, ny, workers, band_rows, steps_per_pass;
};

class KeptRows : public testing::row_variant_test {};

// Calls of 1, 8, 3 and 13 steps, each in passes of up to steps_per_pass, on bands of a few rows
// on several workers: rows that rise through one call and fall in the next, spells that open and
// close inside a pass, at a band's edge and at the last step.
TEST_P(KeptRows, PassesKeepTheMapsOfEveryStep) {
    for (const pass_shape& shape :
         {pass_shape{1, 5, 1, 5, 1}, pass_shape{2, 9, 2, 3, 4}, pass_shape{3, 30, 3, 7, 8},
          pass_shape{37, 29, 3, 7, 4}, pass_shape{53, 61, 2, 5, 8}, pass_shape{70, 12, 4, 2, 3}}) {
        const int32_t nx = shape.nx, ny = shape.ny;
        SCOPED_TRACE(::testing::PrintToString(std::vector<int32_t>{nx, ny, shape.steps_per_pass}));
        std::vector<float> h = mixed_depths(nx, ny), next(h.size());
        std::vector<float> reference = h, reference_next(h.size());
        const std::vector<gauge_cell> gauges = {{0, 0}, {ny / 2, nx / 2}, {ny - 1, nx - 1}};
        step_record record(record_plan{true, threshold, gauges, 1}, nx, ny);
        const cpu_plan plan{step_rows(), shape.workers, shape.band_rows, shape.steps_per_pass,
                            variant().step_and_keep};
        cpu_scratch scratch, kept;
        std::vector<uint8_t> rising(static_cast<std::size_t>(ny), 0), wet_after(rising);
        std::vector<uint8_t> wet = wet_rows_of(h.data(), nx, ny, threshold);
        std::vector<cell_maps> expected(h.size());
        int64_t steps_done = 0;
        for (const int64_t steps : {1, 8, 3, 13}) {
            record.begin_batch(steps_done, steps);
            const record_rows watcher(record, cell_box{0, ny, 0, nx}, steps_done,
                                      kept.buffers(shape.workers, kept_rows_floats(nx)),
                                      rising.data(), wet.data(), wet_after.data());
            float* result = cpu_advance_window(h.data(), next.data(), nx, ny, nx, steps, plan,
                                               scratch, &watcher);
            if (result != h.data()) h.swap(next);
            for (int64_t k = 0; k < steps; ++k) {
                reference_diffusion_step(reference.data(), reference_next.data(), nx, ny);
                reference.swap(reference_next);
                record_every_cell(reference, static_cast<int32_t>(++steps_done), threshold,
                                  expected);
                for (std::size_t g = 0; g < gauges.size(); ++g)
                    ASSERT_EQ(bits_of(record.gauge_values()[k * gauges.size() + g]),
                              bits_of(reference[static_cast<std::size_t>(gauges[g].row) * nx +
                                                gauges[g].col]));
            }
        }
        ASSERT_EQ(h, reference);
        finish_record_rows(record, rising, h.data(), steps_done);
        expect_maps(record, expected);
    }
}

// Rows of +0.0 but for one deep cell, between rows of `beside`: the deep cell falls where
// `beside` is shallow, and every cell rises where it is deep enough.
struct row_pattern {
    float deep, beside;
};

// One call of a kernel on one or two rows, with the deep cell at every column in turn, in every
// mode: what it tells of the rows must hold lane by lane, at the rows' ends too.
TEST_P(KeptRows, KernelsTellOfEveryCellTheyMake) {
    for (const row_pattern pattern : {row_pattern{3.0f, 0.5f}, row_pattern{2.0f, 6.0f}})
        for (const int32_t nx : {1, 2, 3, 15, 16, 17, 31, 33, 47, 64, 100}) {
            for (const int32_t count : {1, 2}) {
                for (int32_t deep = 0; deep < nx; ++deep) {
                    SCOPED_TRACE(::testing::PrintToString(
                        std::vector<float>{pattern.deep, float(nx), float(count), float(deep)}));
                    std::vector<float> above(nx, pattern.beside), below(nx, pattern.beside);
                    std::vector<float> first(nx, 0.0f), second;
                    first[static_cast<std::size_t>(deep)] = pattern.deep;
                    second = first;
                    const float* rows[4] = {above.data(), first.data(),
                                            count == 2 ? second.data() : below.data(),
                                            below.data()};
                    std::vector<std::vector<float>> outs(2, std::vector<float>(nx));
                    float* out_rows[2] = {outs[0].data(), outs[1].data()};
                    std::vector<std::vector<float>> maxima(2, std::vector<float>(nx, 1.5f));
                    std::vector<std::vector<int32_t>> steps(2, std::vector<int32_t>(nx, 4));
                    for (const keep_mode mode :
                         {keep_mode::first, keep_mode::rising, keep_mode::later})
                        for (const wetness known :
                             {wetness::any, wetness::dry_rows, wetness::dry_around}) {
                            SCOPED_TRACE(static_cast<int>(known));
                            // A threshold that keeps what the kernel is told: the rows made
                            // reach the deep cell, the rows around them `beside`.
                            const float wet_above = known == wetness::any ? 1.0f
                                                    : known == wetness::dry_rows
                                                        ? pattern.deep
                                                        : std::max(pattern.deep, pattern.beside);
                            row_keeping keeping;
                            keeping.mode = mode;
                            keeping.step = 5;
                            keeping.threshold = wet_above;
                            keeping.threshold_before = wet_above;
                            keeping.known = known;
                            std::vector<std::vector<float>> kept_maxima = maxima;
                            std::vector<std::vector<int32_t>> kept_steps = steps;
                            for (int32_t k = 0; k < 2; ++k) {
                                keeping.maxima[k] = kept_maxima[k].data();
                                keeping.maxima_steps[k] = kept_steps[k].data();
                            }
                            variant().step_and_keep(rows, out_rows, count, nx, {}, keeping);
                            for (int32_t k = 0; k < count; ++k) {
                                const float* before = rows[k + 1];
                                const std::vector<float>& after = outs[k];
                                bool fell = false, wet = false, crossed = false, stayed = false;
                                for (int32_t i = 0; i < nx; ++i) {
                                    const bool wet_after = after[i] > wet_above;
                                    fell |= !(after[i] >= before[i]);
                                    wet |= wet_after;
                                    crossed |= wet_after != (before[i] > keeping.threshold_before);
                                    stayed |= wet_after && !(after[i] > before[i]);
                                    const bool higher = after[i] > maxima[k][i];
                                    EXPECT_EQ(kept_maxima[k][i],
                                              mode == keep_mode::later && higher ? after[i] : 1.5f);
                                    EXPECT_EQ(kept_steps[k][i],
                                              mode == keep_mode::later && higher ? 5 : 4);
                                }
                                EXPECT_EQ(keeping.wet[k], wet);
                                EXPECT_EQ(keeping.crossed[k], crossed);
                                if (mode != keep_mode::rising) continue;
                                EXPECT_EQ(keeping.fell[k], fell);
                                // Told exactly but with dry rows known, then at least where so
                                // and at most where a cell is wet.
                                if (known != wetness::dry_rows || !wet)
                                    EXPECT_EQ(keeping.stayed[k], stayed);
                                else
                                    EXPECT_TRUE(keeping.stayed[k] || !stayed);
                            }
                        }
                }
            }
        }
}

INSTANTIATE_ROW_VARIANT_TESTS(KeptRows);

}  // namespace
}  // namespace inundra
