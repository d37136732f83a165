#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gpu/cpu_stepper.h"
#include "gpu/diffusion_rule.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::bits_of;
using testing::float_from_bits;

constexpr uint32_t bits_9_6000004 = 0x4119999A;     // nearest float to 9.6
constexpr uint32_t bits_0_099999994 = 0x3DCCCCCC;   // just below 0.1 (the tie rounds to even)

std::vector<float> one_step(std::vector<float> h, int32_t nx, int32_t ny, float dt = 1.0f,
                            float dx = 1.0f) {
    std::vector<float> next(h.size(), -1.0f);
    cpu_diffusion_step(h.data(), next.data(), nx, ny, dt, dx);
    std::vector<float> reference(h.size(), -1.0f);
    reference_diffusion_step(h.data(), reference.data(), nx, ny, dt, dx);
    for (std::size_t k = 0; k < h.size(); ++k)
        EXPECT_EQ(bits_of(next[k]), bits_of(reference[k])) << "cell " << k;
    return next;
}

TEST(DiffusionRule, CoefficientIsTheFloatNearestOneHundredth) {
    EXPECT_EQ(bits_of(diffusion_coefficient), 0x3C23D70Au);
}

TEST(DiffusionRule, SingleCellLosesToItsDryMissingNeighbours) {
    EXPECT_EQ(bits_of(one_step({10.0f}, 1, 1)[0]), bits_9_6000004);
}

TEST(DiffusionRule, InteriorSeedSpreadsToItsFourNeighbours) {
    std::vector<float> h(5 * 5, 0.0f);
    h[12] = 10.0f;
    std::vector<float> next = one_step(h, 5, 5);
    for (int k = 0; k < 25; ++k) {
        uint32_t expected = k == 12                                 ? bits_9_6000004
                            : (k == 7 || k == 11 || k == 13 || k == 17) ? bits_0_099999994
                                                                    : 0u;
        EXPECT_EQ(bits_of(next[k]), expected) << "cell " << k;
    }
}

TEST(DiffusionRule, CornersAndEdgesAddOnlyTheNeighboursThatExist) {
    // centre 1 with neighbours worth 2, 3, 5, 7: each missing one changes the sum.
    const float rate = 0.01f;
    auto expected = [&](float centre, float sum) {
        return std::fmax(0.0f, std::fma(rate, std::fma(centre, -4.0f, sum), centre));
    };
    // 3 x 3: value = 1 + index, so every cell and neighbour differs.
    std::vector<float> h(9);
    for (int k = 0; k < 9; ++k) h[k] = 1.0f + k;
    std::vector<float> next = one_step(h, 3, 3);
    EXPECT_EQ(next[0], expected(1, (0.0f + 2) + 4));                   // corner: right, down
    EXPECT_EQ(next[1], expected(2, ((0.0f + 1) + 3) + 5));             // top edge
    EXPECT_EQ(next[4], expected(5, (((0.0f + 4) + 6) + 2) + 8));       // interior
    EXPECT_EQ(next[8], expected(9, (0.0f + 8) + 6));                   // corner: left, up
    EXPECT_EQ(next[5], expected(6, ((0.0f + 5) + 3) + 9));             // right edge
}

TEST(DiffusionRule, OneColumnAndOneRowGrids) {
    std::vector<float> column = one_step({0, 10, 0}, 1, 3);
    std::vector<float> row = one_step({0, 10, 0}, 3, 1);
    for (const auto& cells : {column, row}) {
        EXPECT_EQ(bits_of(cells[1]), bits_of(std::fma(0.01f, -40.0f, 10.0f)));
        EXPECT_EQ(bits_of(cells[0]), bits_0_099999994);
        EXPECT_EQ(bits_of(cells[2]), bits_0_099999994);
    }
}

TEST(DiffusionRule, TimeStepAndCellSizeExtremes) {
    // dt = 0 keeps every finite non-negative depth.
    std::vector<float> h = {0, 3, 1e-40f, 7, 0.5f, 2};
    EXPECT_EQ(one_step(h, 3, 2, 0.0f), h);
    // dx = 0: positive numerator gives +inf, negative gives +0, zero gives NaN.
    std::vector<float> dry_edge = one_step({0, 1, 0}, 3, 1, 1.0f, 0.0f);
    EXPECT_TRUE(std::isinf(dry_edge[0]) && dry_edge[0] > 0);
    EXPECT_EQ(bits_of(dry_edge[1]), 0u);
    EXPECT_TRUE(std::isnan(one_step({0, 0}, 2, 1, 1.0f, 0.0f)[0]));
}

TEST(DiffusionRule, NonFiniteAndSignedZeroDepths) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(one_step({-inf}, 1, 1)[0]));  // 0.01 * inf + -inf
    EXPECT_TRUE(std::isnan(one_step({nan}, 1, 1)[0]));
    EXPECT_TRUE(std::isnan(one_step({inf}, 1, 1)[0]));  // inf - 4 inf
    EXPECT_EQ(bits_of(one_step({-1.0f}, 1, 1)[0]), 0u);
    // A negative zero neighbour still sums onto +0.
    EXPECT_EQ(bits_of(one_step({-0.0f, -0.0f}, 2, 1)[0]), bits_of(0.0f));
}

TEST(DiffusionRule, SpecialisedLoopMatchesThePlainRuleOnAwkwardShapes) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> depth(0.0f, 20.0f);
    std::uniform_int_distribution<uint32_t> any_bits;
    const int32_t shapes[][2] = {{1, 1},  {1, 37}, {37, 1}, {2, 2},   {3, 17},  {16, 16},
                                 {17, 16}, {15, 33}, {65, 3}, {127, 129}, {300, 7}};
    for (const auto& shape : shapes) {
        const int32_t nx = shape[0], ny = shape[1];
        for (bool wild : {false, true}) {
            std::vector<float> h(static_cast<std::size_t>(nx) * ny);
            for (float& v : h) v = wild ? float_from_bits(any_bits(random)) : depth(random);
            for (float dx : {1.0f, 0.5f, 3.0f}) one_step(h, nx, ny, 1.0f, dx);
        }
    }
}

}  // namespace
}  // namespace inundra
