#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "reference_step.h"
#include "row_variants.h"
#include "rule/diffusion_rule.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::bits_of;
using testing::float_from_bits;
using testing::reference_diffusion_step;

constexpr uint32_t bits_9_6000004 = 0x4119999A;    // nearest float to 9.6
constexpr uint32_t bits_0_099999994 = 0x3DCCCCCC;  // just below 0.1 (the tie rounds to even)

// Steps by the rule as the CUDA kernel runs it: dt and dx passed, the run's by default.
std::vector<float> reference_steps(std::vector<float> h, int32_t nx, int32_t ny, int64_t steps,
                                   const launched_step& step = {step_dt, step_dx}) {
    std::vector<float> next(h.size());
    for (int64_t step_index = 0; step_index < steps; ++step_index) {
        reference_diffusion_step(h.data(), next.data(), nx, ny, step);
        h.swap(next);
    }
    return h;
}

std::vector<float> planned_steps(std::vector<float> h, int32_t nx, int32_t ny, int64_t steps,
                                 const cpu_plan& plan) {
    std::vector<float> next(h.size(), -1.0f);
    float* result = cpu_advance(h.data(), next.data(), nx, ny, steps, plan);
    return result == h.data() ? h : next;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& expected,
                      const std::string& what) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        ASSERT_PRED2(testing::same_result, got[k], expected[k]) << what << ", cell " << k;
}

// The rule's cases on each row kernel variant: one step of the variant, checked against the
// reference step of the CUDA kernel's rule, so that every expected value below holds for both.
class DiffusionRule : public testing::row_variant_test {
   protected:
    std::vector<float> one_step(const std::vector<float>& h, int32_t nx, int32_t ny) const {
        std::vector<float> got = planned_steps(h, nx, ny, 1, {step_rows(), 1, ny, 1});
        expect_same_bits(got, reference_steps(h, nx, ny, 1), variant().name);
        return got;
    }
};
INSTANTIATE_ROW_VARIANT_TESTS(DiffusionRule);

// The kernels apply the coefficient itself: a depth of 1 gives each dry neighbour
// fma(rate, 1, 0), the coefficient's own bits.
TEST_P(DiffusionRule, ADepthOfOneGivesEachNeighbourTheCoefficient) {
    std::vector<float> h(3 * 3, 0.0f);
    h[4] = 1.0f;
    const std::vector<float> next = one_step(h, 3, 3);
    for (const int k : {1, 3, 5, 7}) EXPECT_EQ(bits_of(next[k]), 0x3C23D70Au) << "cell " << k;
}

TEST_P(DiffusionRule, SingleCellLosesToItsDryMissingNeighbours) {
    EXPECT_EQ(bits_of(one_step({10.0f}, 1, 1)[0]), bits_9_6000004);
}

TEST_P(DiffusionRule, InteriorSeedSpreadsToItsFourNeighbours) {
    std::vector<float> h(5 * 5, 0.0f);
    h[12] = 10.0f;
    std::vector<float> next = one_step(h, 5, 5);
    for (int k = 0; k < 25; ++k) {
        uint32_t expected = k == 12                                     ? bits_9_6000004
                            : (k == 7 || k == 11 || k == 13 || k == 17) ? bits_0_099999994
                                                                        : 0u;
        EXPECT_EQ(bits_of(next[k]), expected) << "cell " << k;
    }
}

TEST_P(DiffusionRule, CornersAndEdgesAddOnlyTheNeighboursThatExist) {
    // centre 1 with neighbours worth 2, 3, 5, 7: each missing one changes the sum.
    const float rate = 0.01f;
    auto expected = [&](float centre, float sum) {
        return std::fmax(0.0f, std::fma(rate, std::fma(centre, -4.0f, sum), centre));
    };
    // 3 x 3: value = 1 + index, so every cell and neighbour differs.
    std::vector<float> h(9);
    for (int k = 0; k < 9; ++k) h[k] = 1.0f + k;
    std::vector<float> next = one_step(h, 3, 3);
    EXPECT_EQ(next[0], expected(1, (0.0f + 2) + 4));              // corner: right, down
    EXPECT_EQ(next[1], expected(2, ((0.0f + 1) + 3) + 5));        // top edge
    EXPECT_EQ(next[4], expected(5, (((0.0f + 4) + 6) + 2) + 8));  // interior
    EXPECT_EQ(next[8], expected(9, (0.0f + 8) + 6));              // corner: left, up
    EXPECT_EQ(next[5], expected(6, ((0.0f + 5) + 3) + 9));        // right edge
}

TEST_P(DiffusionRule, OneColumnAndOneRowGrids) {
    std::vector<float> column = one_step({0, 10, 0}, 1, 3);
    std::vector<float> row = one_step({0, 10, 0}, 3, 1);
    for (const auto& cells : {column, row}) {
        EXPECT_EQ(bits_of(cells[1]), bits_of(std::fma(0.01f, -40.0f, 10.0f)));
        EXPECT_EQ(bits_of(cells[0]), bits_0_099999994);
        EXPECT_EQ(bits_of(cells[2]), bits_0_099999994);
    }
}

// dt and dx as a launch passes them; only the CUDA kernel takes others than the run's.
TEST(DiffusionRuleAsLaunched, TimeStepAndCellSizeExtremes) {
    // dt = 0 keeps every finite non-negative depth.
    std::vector<float> h = {0, 3, 1e-40f, 7, 0.5f, 2};
    EXPECT_EQ(reference_steps(h, 3, 2, 1, {0.0f, 1.0f}), h);
    // dx = 0: positive numerator gives +inf, negative gives +0, zero gives NaN.
    std::vector<float> dry_edge = reference_steps({0, 1, 0}, 3, 1, 1, {1.0f, 0.0f});
    EXPECT_TRUE(std::isinf(dry_edge[0]) && dry_edge[0] > 0);
    EXPECT_EQ(bits_of(dry_edge[1]), 0u);
    EXPECT_TRUE(std::isnan(reference_steps({0, 0}, 2, 1, 1, {1.0f, 0.0f})[0]));
}

TEST_P(DiffusionRule, NonFiniteAndSignedZeroDepths) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(one_step({-inf}, 1, 1)[0]));  // 0.01 * inf + -inf
    EXPECT_TRUE(std::isnan(one_step({nan}, 1, 1)[0]));
    EXPECT_TRUE(std::isnan(one_step({inf}, 1, 1)[0]));  // inf - 4 inf
    EXPECT_EQ(bits_of(one_step({-1.0f}, 1, 1)[0]), 0u);
    // A negative zero neighbour still sums onto +0.
    EXPECT_EQ(bits_of(one_step({-0.0f, -0.0f}, 2, 1)[0]), bits_of(0.0f));
}

// No new depth lies above the deepest of its cell and neighbours (never_above_its_neighbourhood):
// where all five are one depth m the sum is 4m and the result m exactly, the case the rounding
// bound is closest; near it, neighbours one ulp apart; then random depths of every exponent,
// subnormal ones too, up to 2^125, where the sum of four still does not overflow. Cells with one
// neighbour missing stand in for the edges.
TEST(DiffusionRuleBound, NoNewDepthAboveItsNeighbourhood) {
    static_assert(never_above_its_neighbourhood);
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pattern(0, 0x7DFFFFFFu);
    std::vector<float> depths = {0.0f,   std::numeric_limits<float>::denorm_min(),
                                 1e-40f, std::numeric_limits<float>::min(),
                                 1e-4f,  0.5f,
                                 1.0f,   3.0f,
                                 10.0f,  1e30f};
    for (int32_t k = 0; k < 2000; ++k) depths.push_back(float_from_bits(pattern(random)));
    const auto check = [](float centre, float left, float right, float above, float below,
                          bool has_below) {
        const float sum = has_below ? interior_sum<true, true>(left, right, above, below)
                                    : interior_sum<true, false>(left, right, above, 0.0f);
        const float deepest = std::max({centre, left, right, above, has_below ? below : 0.0f});
        ASSERT_LE(diffused_depth(centre, sum, run_step{}), deepest)
            << centre << " " << left << " " << right << " " << above << " " << below;
        ASSERT_LE((diffused_depth<subnormals::scaled>)(centre, sum, run_step{}), deepest);
    };
    for (const float m : depths) {
        const float up = std::nextafter(m, 1e37f), down = std::nextafter(m, 0.0f);
        for (const bool has_below : {true, false}) {
            check(m, m, m, m, m, has_below);
            check(down, m, m, m, m, has_below);
            check(m, up, up, up, m, has_below);
            check(down, up, m, up, down, has_below);
            check(0.0f, m, m, m, m, has_below);
        }
    }
    std::uniform_int_distribution<std::size_t> any(0, depths.size() - 1);
    for (int32_t k = 0; k < 200000; ++k)
        check(depths[any(random)], depths[any(random)], depths[any(random)], depths[any(random)],
              depths[any(random)], k % 2 == 0);
}

TEST_P(DiffusionRule, MatchesThePlainRuleOnAwkwardShapes) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> depth(0.0f, 20.0f);
    std::uniform_int_distribution<uint32_t> any_bits;
    const int32_t shapes[][2] = {{1, 1},   {1, 37},  {37, 1}, {2, 2},     {3, 17}, {16, 16},
                                 {17, 16}, {15, 33}, {65, 3}, {127, 129}, {300, 7}};
    for (const auto& shape : shapes) {
        const int32_t nx = shape[0], ny = shape[1];
        for (bool wild : {false, true}) {
            std::vector<float> h(static_cast<std::size_t>(nx) * ny);
            for (float& v : h) v = wild ? float_from_bits(any_bits(random)) : depth(random);
            one_step(h, nx, ny);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(CpuAdvance, EveryPlanGivesTheBitsOfSingleReferenceSteps) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> depth(0.0f, 20.0f);
    const int32_t shapes[][2] = {{1, 1}, {1, 40}, {40, 1}, {33, 47}, {64, 9}, {19, 130}};
    const row_stepper step_row = best_row_stepper().step_row;
    for (const auto& shape : shapes) {
        const int32_t nx = shape[0], ny = shape[1];
        std::vector<float> h(static_cast<std::size_t>(nx) * ny);
        for (float& v : h) v = depth(random);
        h[h.size() / 2] = 1e30f;  // a spike, so every cell changes a lot
        for (int64_t steps : {0, 1, 7, 23}) {
            std::vector<float> expected = reference_steps(h, nx, ny, steps);
            for (int32_t workers : {1, 2, 3})
                for (int32_t band_rows : {1, 2, 5, 16, 1000})
                    for (int32_t per_pass : {1, 2, 3, 8}) {
                        cpu_plan plan{step_row, workers, band_rows, per_pass};
                        expect_same_bits(planned_steps(h, nx, ny, steps, plan), expected,
                                         std::to_string(nx) + "x" + std::to_string(ny) + " steps " +
                                             std::to_string(steps) + " workers " +
                                             std::to_string(workers) + " bands " +
                                             std::to_string(band_rows) + " per pass " +
                                             std::to_string(per_pass));
                    }
        }
    }
}

// Windows of a larger grid, stepped as the wet region is: the window's edges are its grid's,
// and no cell outside it is read or written. Wavefront passes of every length meet bands of
// one row, bands and grids shorter than the rows a step keeps, windows narrower than a
// vector, and rows that start anywhere in a cache line.
TEST(CpuAdvance, WindowsWithEveryStepsPerPassBandAndOffset) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> depth(0.0f, 20.0f);
    const int32_t shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {17, 2}, {33, 5}, {40, 19}};
    const row_stepper step_row = best_row_stepper().step_row;
    const float outside = float_from_bits(0x7FC0DEAD);  // a NaN that no step makes
    for (const auto& shape : shapes) {
        const int32_t nx = shape[0], ny = shape[1];
        std::vector<float> window(static_cast<std::size_t>(nx) * ny);
        for (float& v : window) v = depth(random);
        window[window.size() / 2] = 1e30f;
        window[0] = -0.0f;
        window[window.size() - 1] = float_from_bits(3);
        const int64_t steps = 9;  // not a whole number of most passes
        const std::vector<float> expected = reference_steps(window, nx, ny, steps);
        for (const int32_t column : {0, 1, 7, 15}) {
            const int32_t stride = nx + column + 3, rows = ny + 2;
            std::vector<float> h(static_cast<std::size_t>(stride) * rows, outside);
            for (int32_t j = 0; j < ny; ++j)
                std::copy_n(&window[static_cast<std::size_t>(j) * nx], nx,
                            &h[static_cast<std::size_t>(j + 1) * stride + column]);
            for (int32_t per_pass = 1; per_pass <= most_steps_per_pass; ++per_pass)
                for (int32_t workers : {1, 2, 3})
                    for (int32_t band_rows : {1, 2, 3, 1000}) {
                        std::vector<float> a = h, b(h.size(), outside);
                        cpu_scratch scratch;
                        const std::size_t first = static_cast<std::size_t>(stride) + column;
                        const float* result =
                            cpu_advance_window(&a[first], &b[first], nx, ny, stride, steps,
                                               {step_row, workers, band_rows, per_pass}, scratch);
                        const std::string what = std::to_string(nx) + "x" + std::to_string(ny) +
                                                 " at column " + std::to_string(column) +
                                                 ", per pass " + std::to_string(per_pass) +
                                                 ", workers " + std::to_string(workers) +
                                                 ", bands " + std::to_string(band_rows);
                        const std::vector<float>& got = result == &a[first] ? a : b;
                        const std::vector<float>& other = result == &a[first] ? b : a;
                        for (std::size_t k = 0; k < h.size(); ++k) {
                            const int32_t j = static_cast<int32_t>(k / stride) - 1;
                            const int32_t i = static_cast<int32_t>(k % stride) - column;
                            const bool inside = j >= 0 && j < ny && i >= 0 && i < nx;
                            if (inside) {
                                ASSERT_PRED2(testing::same_result, got[k],
                                             expected[static_cast<std::size_t>(j) * nx + i])
                                    << what << ", cell " << i << ", " << j;
                            } else {
                                ASSERT_EQ(bits_of(got[k]), bits_of(outside))
                                    << what << ", outside at " << k;
                                ASSERT_EQ(bits_of(other[k]), bits_of(outside))
                                    << what << ", outside at " << k;
                            }
                        }
                    }
        }
    }
}

TEST(CpuAdvance, DefaultPlanOnALargeGridMatchesTheReference) {
    const int32_t nx = 1100, ny = 700;  // big enough for threads and several bands
    std::vector<float> h(static_cast<std::size_t>(nx) * ny, 0.0f);
    h[static_cast<std::size_t>(nx / 2) * ny + ny / 2] = 10.0f;
    h[5] = 3.0f;
    const cpu_plan plan = default_cpu_plan(nx, ny);
    EXPECT_GT(plan.steps_per_pass, 1);
    expect_same_bits(planned_steps(h, nx, ny, 30, plan), reference_steps(h, nx, ny, 30),
                     "default plan");
}

}  // namespace
}  // namespace inundra
