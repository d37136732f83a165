// The inertial model's CPU path against a scalar reference of its rule, bit for bit, for any
// thread count; the lake at rest to the bit; the rule's own numbers known by construction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "backend/inertial_backend.h"
#include "numeric/cube_root.h"
#include "record/record_cell.h"
#include "record/timed_record.h"
#include "run/inertial_time_loop.h"

namespace inundra {
namespace {

uint32_t bits(float value) {
    uint32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Every pass of a step over the whole grid, one cell or face at a time, in row order: the rule
// as written, with no box and no threads.
struct scalar_reference {
    inertial_grids g;
    std::vector<float> qx, qy, qx_next, qy_next, share;

    explicit scalar_reference(inertial_grids grids)
        : g(std::move(grids)),
          qx(static_cast<std::size_t>((g.ncols + 1) * g.nrows)),
          qy(static_cast<std::size_t>(g.ncols * (g.nrows + 1))),
          qx_next(qx),
          qy_next(qy),
          share(static_cast<std::size_t>(g.ncols * g.nrows), 1.0f) {}

    float largest() const {
        float most = 0.0f;
        for (const float h : g.h) most = larger(most, h);
        return most;
    }

    void advance(const inertial_step& step) {
        const inertial_fields f{g.h.data(),      g.z.data(), g.n_squared.data(),
                                g.domain.data(), g.ncols,    g.nrows};
        const auto& c = step.constants;
        const int32_t nx = g.ncols, ny = g.nrows;
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i <= nx; ++i)
                qx_next[x_face_index(i, j, nx)] =
                    x_face_after_step(f, qx.data(), i, j, step.edges.data(), c);
        for (int32_t j = 0; j <= ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                qy_next[y_face_index(i, j, nx)] =
                    y_face_after_step(f, qy.data(), i, j, step.edges.data(), c);
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                share[j * nx + i] = cell_outflow_share(f, qx_next.data(), qy_next.data(), i, j, c);
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i <= nx; ++i) {
                float& q = qx_next[x_face_index(i, j, nx)];
                q = line_face_limited(q, share.data(), j * nx + i, 1, i, nx);
            }
        for (int32_t j = 0; j <= ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                float& q = qy_next[y_face_index(i, j, nx)];
                q = line_face_limited(q, share.data(), j * nx + i, nx, j, ny);
            }
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                g.h[j * nx + i] = cell_depth_after_step(f, qx_next.data(), qy_next.data(), i, j, c);
        for (const source_depth& source : step.sources)
            g.h[source.cell] = g.h[source.cell] + source.depth;
        std::swap(qx, qx_next);
        std::swap(qy, qy_next);
    }
};

// A grid of ncols x nrows dry cells of size dx on a flat bed at 0, all in the domain, Manning's n
// squared `n_squared` everywhere.
inertial_inputs flat_dry_case(int32_t ncols, int32_t nrows, double dx, float n_squared) {
    inertial_inputs inputs;
    inertial_grids& g = inputs.grids;
    g.ncols = ncols;
    g.nrows = nrows;
    inputs.dx = dx;
    const std::size_t cells = static_cast<std::size_t>(ncols * nrows);
    g.z.assign(cells, 0.0f);
    g.n_squared.assign(cells, n_squared);
    g.domain.assign(cells, 1);
    g.h.assign(cells, 0.0f);
    inputs.domain_cells = ncols * nrows;
    return inputs;
}

// An uneven valley of 37 x 23 cells of 5 m with NODATA holes, varied roughness, a mound of water,
// a source, an open east edge and a rising level on the west.
inertial_inputs valley_case() {
    inertial_inputs inputs = flat_dry_case(37, 23, 5.0, 0.0f);
    inertial_grids& g = inputs.grids;
    const std::size_t cells = 37 * 23;
    for (int32_t j = 0; j < g.nrows; ++j)
        for (int32_t i = 0; i < g.ncols; ++i) {
            const std::size_t cell = static_cast<std::size_t>(j * g.ncols + i);
            g.z[cell] = 0.05f * static_cast<float>(std::abs(j - 11)) +
                        0.01f * static_cast<float>(i) +
                        0.003f * static_cast<float>((i * 7 + j * 3) % 5);
            const float n = i < 18 ? 0.03f : 0.05f;
            g.n_squared[cell] = n * n;
            if ((i == 9 && j > 4 && j < 9) || (i == 25 && j == 15)) {
                g.domain[cell] = 0;
                g.z[cell] = 0.0f;
            }
            const int32_t di = i - 20, dj = j - 11;
            if (di * di + dj * dj < 12 && g.domain[cell]) g.h[cell] = 0.4f;
        }
    inputs.sources.push_back({int64_t{11} * g.ncols + 5, time_series{{{0.0, 0.0}, {60.0, 3.0}}}});
    inputs.domain_cells = static_cast<int64_t>(cells) - 5;
    return inputs;
}

inertial_settings valley_settings(bool rain) {
    inertial_settings settings;
    settings.duration_s = 1e9;
    settings.boundaries[east].kind = edge_kind::open;
    settings.boundaries[west].kind = edge_kind::level;
    settings.boundaries[west].value = time_series{{{0.0, 0.1}, {100.0, 0.6}}};
    if (rain) settings.rain_mm_per_hour = time_series{{{0.0, 40.0}}};
    return settings;
}

TEST(InertialModel, TheCpuPathGivesTheScalarReferenceBitsForAnyThreadCount) {
    for (const bool rain : {false, true}) {
        const inertial_inputs inputs = valley_case();
        const inertial_settings settings = valley_settings(rain);
        scalar_reference reference(inputs.grids);
        std::vector<std::unique_ptr<inertial_backend>> backends;
        for (const int32_t workers : {0, 1, 2, 3, 8})
            backends.push_back(make_inertial_cpu_backend(inputs.grids, workers));
        double t = 0;
        for (int step_index = 0; step_index < 400; ++step_index) {
            const float largest = reference.largest();
            for (const auto& backend : backends)
                ASSERT_EQ(bits(backend->largest_depth()), bits(largest)) << step_index;
            const double dt = stable_time_step(settings, inputs, largest, t);
            const inertial_step step = make_inertial_step(settings, inputs, t, dt);
            reference.advance(step);
            for (const auto& backend : backends) backend->advance(step);
            t += dt;
        }
        for (std::size_t b = 0; b < backends.size(); ++b) {
            const float* h = backends[b]->depth();
            for (std::size_t cell = 0; cell < reference.g.h.size(); ++cell)
                ASSERT_EQ(bits(h[cell]), bits(reference.g.h[cell]))
                    << "backend " << b << " cell " << cell;
            for (int side = 0; side < 4; ++side) {
                const float* q = backends[b]->edge_discharges(side);
                for (int32_t k = 0; k < (side < 2 ? 23 : 37); ++k) {
                    const float expected = side == west    ? reference.qx[x_face_index(0, k, 37)]
                                           : side == east  ? reference.qx[x_face_index(37, k, 37)]
                                           : side == north ? reference.qy[y_face_index(k, 0, 37)]
                                                           : reference.qy[y_face_index(k, 23, 37)];
                    ASSERT_EQ(bits(q[k]), bits(expected)) << side << " " << k;
                }
            }
        }
        // Water crosses the west edge and reaches the cells inside: the case tests the edges.
        EXPECT_NE(backends[0]->edge_discharges(west)[11], 0.0f);
        EXPECT_GT(reference.g.h[11 * 37 + 2], 0.0f);
    }
}

// The maps and gauges the CPU backend keeps inside its passes, on any thread count: those that
// record_timed_cell gives from the depths after each step, every cell of every step, sources
// included (a source in its own band's rows, and two in one row).
TEST(InertialModel, TheCpuPathRecordsWhatTheDepthsAfterEveryStepGive) {
    inertial_inputs inputs = flat_dry_case(160, 120, 10.0, 0.0009f);
    for (const int64_t cell : {int64_t{60} * 160 + 40, int64_t{60} * 160 + 44, int64_t{20} * 160})
        inputs.sources.push_back({cell, time_series{{{0.0, 40.0}, {200.0, 5.0}}}});
    inertial_settings settings = valley_settings(true);
    const float threshold = 0.002f;
    const std::vector<gauge_cell> gauges{{60, 40}, {60, 41}, {0, 0}, {119, 159}, {20, 0}};
    std::vector<std::unique_ptr<timed_record>> records;
    std::vector<std::unique_ptr<inertial_backend>> backends;
    for (const int32_t workers : {1, 3, 8}) {
        records.push_back(std::make_unique<timed_record>(record_plan{true, threshold, gauges, 1},
                                                         inputs.grids.ncols, inputs.grids.nrows));
        backends.push_back(make_inertial_cpu_backend(inputs.grids, workers, records.back().get()));
    }
    const std::size_t cells = inputs.grids.h.size();
    std::vector<float> max_depth(cells, 0.0f);
    std::vector<double> max_depth_time(cells, no_time), arrival(cells, no_time), wet(cells, 0.0);
    double t = 0;
    for (int32_t step_index = 1; step_index <= 150; ++step_index) {
        const double dt = stable_time_step(settings, inputs, backends[0]->largest_depth(), t);
        const inertial_step step = make_inertial_step(settings, inputs, t, dt);
        for (std::size_t b = 0; b < backends.size(); ++b) {
            records[b]->begin_step(step_index, t, t + dt);
            backends[b]->advance(step);
        }
        const float* h = backends[0]->depth();
        for (std::size_t cell = 0; cell < cells; ++cell)
            record_timed_cell(h[cell], t + dt, (t + dt) - t, threshold, max_depth[cell],
                              max_depth_time[cell], arrival[cell], wet[cell]);
        for (const auto& record : records)
            for (std::size_t g = 0; g < gauges.size(); ++g)
                ASSERT_EQ(bits(record->gauge_values()[record->table_row() * 5 + g]),
                          bits(h[gauges[g].row * 160 + gauges[g].col]))
                    << step_index << " " << g;
        t += dt;
        if (records[0]->table_full())
            for (const auto& record : records) record->clear_table();
    }
    for (const auto& record : records) {
        for (std::size_t cell = 0; cell < cells; ++cell) {
            ASSERT_EQ(bits(record->max_depth()[cell]), bits(max_depth[cell])) << cell;
            ASSERT_EQ(record->max_depth_time()[cell], max_depth_time[cell]) << cell;
            ASSERT_EQ(record->arrival_time()[cell], arrival[cell]) << cell;
            ASSERT_EQ(record->wet_seconds()[cell], wet[cell]) << cell;
        }
    }
    // The rain wets every cell, the sources more: the maps saw the water come.
    EXPECT_GT(max_depth[60 * 160 + 40], max_depth[119 * 160 + 159]);
    EXPECT_NE(arrival[60 * 160 + 40], no_time);
}

// Water moves at most a cell a step, so the cells visited grow from a source by one a step at
// most, and the dry cells beyond are never touched.
TEST(InertialModel, TheCellsVisitedFollowTheWater) {
    inertial_inputs inputs = flat_dry_case(301, 201, 10.0, 0.0009f);
    inertial_grids& g = inputs.grids;
    inputs.sources.push_back({int64_t{100} * 301 + 150, time_series{{{0.0, 5.0}}}});
    inertial_settings settings;
    settings.duration_s = 1e9;
    std::unique_ptr<inertial_backend> backend = make_inertial_cpu_backend(g, 4);
    double t = 0;
    for (int32_t step_index = 1; step_index <= 40; ++step_index) {
        const double dt = stable_time_step(settings, inputs, backend->largest_depth(), t);
        backend->advance(make_inertial_step(settings, inputs, t, dt));
        t += dt;
        const cell_box wet = backend->possibly_wet();
        ASSERT_GE(wet.row_begin, 100 - step_index);
        ASSERT_LE(wet.row_end, 101 + step_index);
        ASSERT_GE(wet.col_begin, 150 - step_index);
        ASSERT_LE(wet.col_end, 151 + step_index);
    }
    const cell_box wet = backend->possibly_wet();
    EXPECT_LT(wet.rows(), 82);  // far from the whole grid
    EXPECT_GT(wet.rows(), 3);   // and the water did spread
    // Outside the box every depth is still +0.0.
    const float* h = backend->depth();
    for (int32_t j = 0; j < g.nrows; ++j)
        for (int32_t i = 0; i < g.ncols; ++i)
            if (j < wet.row_begin || j >= wet.row_end || i < wet.col_begin || i >= wet.col_end) {
                ASSERT_EQ(bits(h[j * 301 + i]), 0u);
            }
}

// A bed of steps and pits, islands above the lake and NODATA holes, filled to one level whose
// depths are exact (the bed's heights are multiples of 1/16 below 8): after 10,000 steps every
// depth keeps its bits, on the CPU path with any threads and on the reference.
TEST(InertialModel, ALakeAtRestStaysAtRestToTheBit) {
    inertial_inputs inputs;
    inertial_grids& g = inputs.grids;
    g.ncols = 29;
    g.nrows = 17;
    inputs.dx = 2.0;
    const float level = 5.0f;
    for (int32_t j = 0; j < g.nrows; ++j)
        for (int32_t i = 0; i < g.ncols; ++i) {
            const float z = static_cast<float>((i * 13 + j * 7) % 64) / 16.0f;
            const bool hole = (i * 3 + j) % 11 == 0;
            const bool island = i > 20 && j < 4;
            g.domain.push_back(hole ? 0 : 1);
            g.z.push_back(hole ? 0.0f : island ? 6.0f + z : z);
            g.n_squared.push_back(0.0009f);
            g.h.push_back(hole || island ? 0.0f : level - z);
        }
    inputs.domain_cells = 0;
    inertial_settings settings;
    settings.duration_s = 1e9;
    const std::vector<float> before = g.h;
    scalar_reference reference(g);
    for (const int32_t workers : {1, 3}) {
        std::unique_ptr<inertial_backend> backend = make_inertial_cpu_backend(g, workers);
        double t = 0;
        for (int step_index = 0; step_index < 10000; ++step_index) {
            const double dt = stable_time_step(settings, inputs, backend->largest_depth(), t);
            const inertial_step step = make_inertial_step(settings, inputs, t, dt);
            backend->advance(step);
            if (workers == 1) reference.advance(step);
            t += dt;
        }
        const float* h = backend->depth();
        for (std::size_t cell = 0; cell < before.size(); ++cell) {
            ASSERT_EQ(bits(h[cell]), bits(before[cell])) << cell;
            ASSERT_EQ(bits(reference.g.h[cell]), bits(before[cell])) << cell;
        }
    }
}

// Within three units in the last place of the cube root, over all the exponents a flow depth
// can have and a sweep of mantissas.
TEST(InertialRule, CubeRootIsWithinThreeUlpsOfTheTrueOne) {
    for (float x = 1e-4f; x < 1e6f; x *= 1.00137f) {
        const double exact = std::cbrt(static_cast<double>(x));
        const float root = cube_root(x);
        const double ulp = std::ldexp(1.0, std::ilogb(static_cast<float>(exact)) - 23);
        ASSERT_LE(std::fabs(root - exact), 3 * ulp) << x;
    }
    // Exact cubes of powers of two come out exact: the scaling loses nothing.
    for (const float x : {0.125f, 1.0f, 8.0f, 64.0f, 4096.0f})
        EXPECT_EQ(cube_root(x), static_cast<float>(std::cbrt(static_cast<double>(x)))) << x;
    EXPECT_EQ(power_seven_thirds(8.0f), 128.0f);
}

TEST(InertialRule, FaceDischargeFollowsTheSchemeOnNumbersThatRoundExactly) {
    inertial_step_constants step{};
    step.theta = 1.0f;
    step.neighbour_half = 0.0f;
    step.g_dt = 2.0f;          // g dt
    step.g_dt_over_dx = 0.5f;  // dx = 4
    const struct {
        float q, eta_a, eta_b, z_a, z_b, n_squared, expected;
    } cases[] = {
        // No friction: q - g dt h (eta_b - eta_a) / dx = 0.5 - 2 * 1 * (2 - 3) / 4 = 1.
        {0.5f, 3.0f, 2.0f, 2.0f, 1.0f, 0.0f, 1.0f},
        // Flow depth 8 (h^(7/3) = 128), friction g dt n^2 |q| / 128 = 2 * 1 * 64 / 128 = 1: half.
        {64.0f, 9.0f, 9.0f, 1.0f, 0.0f, 1.0f, 32.0f},
        // Dry: the higher bed reaches the higher surface.
        {0.5f, 3.0f, 2.0f, 3.0f, 2.0f, 0.0f, 0.0f},
        // A film no deeper than the threshold carries nothing.
        {0.5f, 1.0f + 0.5e-4f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            face_discharge(c.q, 0.0f, 0.0f, c.eta_a, c.eta_b, c.z_a, c.z_b, c.n_squared, step),
            c.expected)
            << c.q << " " << c.eta_a << " " << c.eta_b;
    // With theta 0.5, the neighbours weigh a quarter each.
    step.theta = 0.5f;
    step.neighbour_half = 0.25f;
    EXPECT_EQ(face_discharge(1.0f, 2.0f, 6.0f, 3.0f, 3.0f, 0.0f, 0.0f, 0.0f, step), 2.5f);
}

TEST(InertialRule, NoCellGivesMoreThanItHolds) {
    inertial_step_constants step{};
    step.dt_over_dx = 0.5f;
    // Out 2 west and 2 south: 0.5 * 4 = 2 leaves a cell of 1, so half of each face goes.
    EXPECT_EQ(outflow_share(1.0f, -2.0f, 0.0f, 0.0f, 2.0f, step), 0.5f);
    EXPECT_EQ(outflow_share(4.0f, -2.0f, 0.0f, 0.0f, 2.0f, step), 1.0f);
    EXPECT_EQ(updated_depth(1.0f, -1.0f, 0.0f, 0.0f, 1.0f, step), 0.0f);
    EXPECT_EQ(limited_discharge(2.0f, 0.25f, 1.0f), 0.5f);
    EXPECT_EQ(limited_discharge(-2.0f, 0.25f, 0.5f), -1.0f);
}

TEST(InertialTimeLoop, OutputTimesAndTheirNames) {
    EXPECT_EQ(output_times(3600, 1200), (std::vector<double>{1200, 2400, 3600}));
    EXPECT_EQ(output_times(10, 4), (std::vector<double>{4, 8}));
    EXPECT_EQ(output_times(10, 0), std::vector<double>{});
    EXPECT_EQ(output_times(0.3, 0.1).size(), 2u);  // 3 x 0.1 is 0.30000000000000004
    const struct {
        double t;
        const char* name;
    } names[] = {{3600, "h_3600s"},
                 {0.5, "h_0.5s"},
                 {0.1 * 3, "h_0.30000000000000004s"},
                 {1e21, "h_1000000000000000000000s"},
                 {2.25, "h_2.25s"}};
    for (const auto& c : names) EXPECT_EQ(output_time_name(c.t), c.name);
}

TEST(InertialTimeLoop, TheCubeRootIsExactOnCubesAndWithinTwoUlpsElsewhere) {
    const struct {
        double x, root;
    } exact[] = {{0, 0},
                 {1, 1},
                 {8, 2},
                 {27, 3},
                 {0.125, 0.5},
                 {0x1p-300, 0x1p-100},
                 {0x1p303, 0x1p101},

                 {INFINITY, INFINITY}};
    for (const auto& c : exact) EXPECT_EQ(cube_root_in_double(c.x), c.root) << c.x;
    for (const double x : {2.0, 0.3, 7.999999999, 1e-310, 1.7e308, 4.9e-324}) {
        const double root = cube_root_in_double(x);
        EXPECT_LE(std::fabs(root - std::cbrt(x)), 2 * (std::nextafter(root, INFINITY) - root)) << x;
    }
    EXPECT_TRUE(std::isnan(cube_root_in_double(NAN)));
}

TEST(InertialTimeLoop, SourcesOfOneCellLimitTheStepByTheirSum) {
    inertial_inputs inputs;
    inputs.dx = 10;
    inputs.grids.ncols = 2;
    inputs.grids.nrows = 1;
    inputs.grids.domain = {1, 1};
    inputs.grids.z = {0, 0};
    inertial_settings settings;
    settings.alpha = 0.7;  // the Courant number, below sqrt(theta / 2)
    // C^2 dx^4 / (g Q) = 8: a step of 2 s for Q in one cell.
    const double q = 0.49 * 1e4 / (9.81 * 8);
    const auto step_with = [&](std::vector<source_cell> sources) {
        inputs.sources = std::move(sources);
        return stable_time_step(settings, inputs, 0.0f, 0);
    };
    const double whole = step_with({{0, time_series{{{0, q}}}}});
    EXPECT_NEAR(whole, 2, 1e-14);
    EXPECT_EQ(step_with({{0, time_series{{{0, q / 2}}}}, {0, time_series{{{0, q / 2}}}}}), whole);
    // Apart, each cell takes half: 16^(1/3) s.
    EXPECT_NEAR(step_with({{0, time_series{{{0, q / 2}}}}, {1, time_series{{{0, q / 2}}}}}),
                std::cbrt(16.0), 1e-14);
}

TEST(InertialTimeLoop, MassBalanceRowsAreShortestRoundTripText) {
    water_volumes volumes;
    volumes.initial = 10;
    volumes.stored = 12.5;
    volumes.sources_in = 2;
    volumes.rain_in = 0.25;
    volumes.boundary_in = 0.5;
    volumes.boundary_out = 0.25;
    EXPECT_EQ(mass_balance_row(60, 0.1, volumes), "60,0.1,12.5,2,0.25,0.5,0.25,0\n");
    volumes.stored = 12.5 + 1e-10;
    EXPECT_EQ(mass_balance_row(1e-3, 1.5, volumes),
              "0.001,1.5,12.5000000001,2,0.25,0.5,0.25,1.000000082740371e-10\n");
}

}  // namespace
}  // namespace inundra
