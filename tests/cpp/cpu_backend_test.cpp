// The CPU backend steps only where water can reach; its grids must hold the bits of whole-grid
// steps with the plain rule, for any grid it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/cpu/wet_region.h"
#include "backend/depth_backend.h"
#include "reference_step.h"
#include "row_variants.h"
#include "rule/diffusion_rule.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::bits_of;
using testing::float_from_bits;
using testing::reference_diffusion_step;

std::vector<float> whole_grid_steps(std::vector<float> h, int32_t nx, int32_t ny, int64_t steps) {
    std::vector<float> next(h.size());
    for (int64_t step = 0; step < steps; ++step) {
        reference_diffusion_step(h.data(), next.data(), nx, ny);
        h.swap(next);
    }
    return h;
}

void expect_backend_matches(const std::vector<float>& start, int32_t nx, int32_t ny,
                            const std::vector<int64_t>& batches, const std::string& what) {
    auto backend = make_cpu_backend(start, nx, ny);
    std::vector<float> expected = start;
    int64_t done = 0;
    for (int64_t batch : batches) {
        backend->advance_steps(batch);
        expected = whole_grid_steps(expected, nx, ny, batch);
        done += batch;
        const float* got = backend->depth();
        for (std::size_t k = 0; k < expected.size(); ++k) {
            ASSERT_PRED2(testing::same_result, got[k], expected[k])
                << what << ", " << nx << " x " << ny << ", after " << done << " steps, cell " << k;
        }
    }
}

const std::vector<int64_t> batches = {1, 3, 8, 13, 50, 1, 100};

TEST(CpuBackend, RunsFromASeedAnywhere) {
    const struct {
        int32_t nx, ny, seed;
    } cases[] = {
        {1, 1, 0},    {1, 40, 20},    {40, 1, 0},    {40, 1, 39},    {37, 29, 0},
        {37, 29, 36}, {37, 29, 1036}, {37, 29, 540}, {64, 64, 2080}, {300, 7, 1499},
    };
    for (const auto& c : cases) {
        std::vector<float> h(static_cast<std::size_t>(c.nx) * c.ny, 0.0f);
        h[c.seed] = 10.0f;
        expect_backend_matches(h, c.nx, c.ny, batches, "seed " + std::to_string(c.seed));
    }
}

// Small grids come to rest on subnormal depths that a step gives back unchanged; from there the
// backend takes no more steps, and any count of steps after gives the reference's grid.
TEST(CpuBackend, DepthsThatComeBackEndTheSteps) {
    const struct { int32_t nx, ny; } cases[] = {{1, 1}, {2, 1}, {3, 2}, {5, 5}};
    for (const auto& c : cases) {
        std::vector<float> h(static_cast<std::size_t>(c.nx) * c.ny, 0.0f);
        h[h.size() / 2] = 10.0f;
        const std::vector<float> settled = whole_grid_steps(h, c.nx, c.ny, 20000);
        ASSERT_EQ(whole_grid_steps(settled, c.nx, c.ny, 1), settled) << c.nx << " x " << c.ny;
        expect_backend_matches(h, c.nx, c.ny, {9000, 1, 3, 7, 8, 13, 4097, 20000, 5}, "settling");
        auto backend = make_cpu_backend(h, c.nx, c.ny);
        backend->advance_steps(int64_t{1} << 40);  // years of steps, were they taken
        const float* got = backend->depth();
        ASSERT_TRUE(std::equal(settled.begin(), settled.end(), got, testing::same_result))
            << c.nx << " x " << c.ny;
    }
}

// Not only runs from a seed: scattered water, -0.0 (which a step turns into +0.0), NaN,
// infinity, subnormals and negative depths all count as water.
TEST(CpuBackend, AnyGridItIsGiven) {
    std::mt19937 random(7);
    const float specials[] = {-0.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              float_from_bits(1),
                              float_from_bits(0x007FFFFF),
                              -3.0f,
                              1e30f,
                              0.5f};
    for (int trial = 0; trial < 24; ++trial) {
        const int32_t nx = 1 + static_cast<int32_t>(random() % 70);
        const int32_t ny = 1 + static_cast<int32_t>(random() % 70);
        std::vector<float> h(static_cast<std::size_t>(nx) * ny, 0.0f);
        const int placed = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < placed; ++k)
            h[random() % h.size()] = specials[random() % std::size(specials)];
        expect_backend_matches(h, nx, ny, {1, 2, 9, 30}, "trial " + std::to_string(trial));
    }
    expect_backend_matches(std::vector<float>(12, 0.0f), 4, 3, {5}, "dry");
}

TEST(CpuBackend, LargeGridsUseThreadsInTheirWetWindow) {
    // Over 256K cells in the window after enough steps, so several workers share it.
    const int32_t nx = 700, ny = 600;
    std::vector<float> h(static_cast<std::size_t>(nx) * ny, 0.0f);
    for (int32_t k = 0; k < 600; ++k) h[static_cast<std::size_t>(k) * nx + k] = 1.0f;
    expect_backend_matches(h, nx, ny, {8, 8, 3}, "diagonal");
}

// Windows that reach the grid's first and last rows while several workers share them, in
// bands of several to a worker where the window is tall.
TEST(CpuBackend, WindowsAtTheGridsEdgesShareTheirRows) {
    const struct {
        int32_t nx, ny;
        std::vector<int32_t> seeds;
        std::vector<int64_t> batches;
    } cases[] = {
        {300, 1800, {0, 300 * 1800 - 1}, {8, 8, 5}},
        {520, 700, {520 * 700 - 1}, {8, 100, 79, 3}},
    };
    for (const auto& c : cases) {
        std::vector<float> h(static_cast<std::size_t>(c.nx) * c.ny, 0.0f);
        for (int32_t seed : c.seeds) h[seed] = 10.0f;
        expect_backend_matches(h, c.nx, c.ny, c.batches, "corners");
    }
}

TEST(WetRegion, OccupiedBoxIsExact) {
    const int32_t nx = 6, ny = 5;
    const cell_box grid{0, ny, 0, nx};
    std::vector<float> h(nx * ny, 0.0f);
    EXPECT_TRUE(occupied_box(h.data(), nx, grid).empty());
    h[1 * nx + 4] = float_from_bits(1);
    EXPECT_EQ(occupied_box(h.data(), nx, grid), (cell_box{1, 2, 4, 5}));
    h[3 * nx + 0] = -0.0f;
    EXPECT_EQ(occupied_box(h.data(), nx, grid), (cell_box{1, 4, 0, 5}));
    h[4 * nx + 5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(occupied_box(h.data(), nx, grid), (cell_box{1, 5, 0, 6}));
    // Only inside the box asked about.
    EXPECT_EQ(occupied_box(h.data(), nx, cell_box{0, 3, 1, 6}), (cell_box{1, 2, 4, 5}));
}

// Large boxes are searched in bands on several workers: water in one band, in bands far
// apart, on both sides of a band's edge, or outside the box asked about.
TEST(WetRegion, OccupiedBoxOfALargeGridIsExact) {
    const int32_t n = 1024;
    const cell_box grid{0, n, 0, n};
    const struct {
        std::vector<std::pair<int32_t, int32_t>> wet;  // row, column
        cell_box within, box;
    } cases[] = {
        {{}, grid, {}},
        {{{700, 3}}, grid, {700, 701, 3, 4}},
        {{{0, n - 1}, {n - 1, 0}}, grid, grid},
        {{{511, 600}, {512, 400}}, grid, {511, 513, 400, 601}},
        {{{50, 50}, {899, 999}}, {100, 900, 50, 1000}, {899, 900, 999, 1000}},
    };
    for (const auto& c : cases) {
        std::vector<float> h(std::size_t{n} * n, 0.0f);
        for (const auto& [row, column] : c.wet) h[std::size_t(row) * n + column] = 1.0f;
        EXPECT_EQ(occupied_box(h.data(), n, c.within), c.box) << c.wet.size();
    }
}

TEST(WetRegion, GrownStaysInTheGridAndClearingKeepsTheWindow) {
    EXPECT_EQ(grown(cell_box{2, 3, 2, 3}, 8, 10, 4), (cell_box{0, 4, 0, 10}));
    EXPECT_EQ(grown(cell_box{2, 3, 5, 6}, 1, 10, 4), (cell_box{1, 4, 4, 7}));
    EXPECT_TRUE(grown(cell_box{}, 3, 10, 4).empty());

    const int32_t nx = 5, ny = 4;
    std::vector<float> h(nx * ny, 1.0f);
    clear_outside(h.data(), nx, cell_box{0, 4, 0, 5}, cell_box{1, 3, 1, 3});
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i)
            EXPECT_EQ(h[j * nx + i], (j >= 1 && j < 3 && i >= 1 && i < 3) ? 1.0f : 0.0f);
}

// The wet region skips every cell that is +0.0 among +0.0 neighbours: each kernel must give
// them +0.0 again, not -0.0, beside wet cells of every kind.
class DryCells : public testing::row_variant_test {};
INSTANTIATE_ROW_VARIANT_TESTS(DryCells);

TEST_P(DryCells, StayPositiveZeroBesideAnyWetCell) {
    const float beside[] = {0.0f, 1.0f, float_from_bits(1), -0.0f, 1e30f};
    const int32_t nx = 70;  // end columns, whole vectors and a part of one
    for (const float wet : beside) {
        std::vector<float> rows(3 * nx, 0.0f), out(nx, -1.0f);
        rows[nx + 20] = wet;  // dry cells from 22 on have only dry neighbours
        const float* in[] = {rows.data(), rows.data() + nx, rows.data() + 2 * nx};
        float* outs[] = {out.data()};
        step_rows()(in, outs, 1, nx, {});
        for (int32_t i = 22; i < nx; ++i)
            ASSERT_EQ(bits_of(out[i]), 0u) << "beside " << wet << ", column " << i;
    }
}

}  // namespace
}  // namespace inundra
