// The local-inertial flood model's per-face and per-cell arithmetic (Bates, Horritt & Fewtrell
// 2010, with the theta-weighted discharge of de Almeida et al. 2012), compiled for the CPU path
// (backend/cpu/inertial_cpu_backend.cpp) and under nvcc (backend/cuda/inertial_cuda_backend.cu).
// Only +, -, *, /, explicit fused multiply-adds and comparisons, each rounded once as IEEE 754
// says: the CPU is built without FMA contraction (-ffp-contract=off) and the device with
// --fmad=false, so that no compiler fuses what the code leaves apart, and both round alike.
#pragma once

#include <cstdint>

#include "rule/scalar_lanes.h"

namespace inundra {

constexpr float gravity = 9.81f;
// Faces whose flow depth is no more than this carry nothing. Elevations of a few thousand
// metres are floats 2^-13 m (0.12 mm) apart, so a thinner flow depth is rounding of the
// elevations rather than water; and the friction's h^(7/3) stays far from the subnormals.
constexpr float face_depth_threshold = 1e-4f;

// What a step's faces and cells are computed with, the same floats on every backend (the host
// makes them once per step).
struct inertial_step_constants {
    float theta;           // weight of a face's own discharge
    float neighbour_half;  // (1 - theta) / 2, the weight of each neighbouring face's
    float g_dt;            // gravity * dt
    float g_dt_over_dx;    // gravity * dt / dx
    float dt_over_dx;
    float rain_depth;  // depth the rain adds to every cell of the domain in this step
};

// How an edge of the grid lets water through, with its water level for this step.
enum class edge_rule : int32_t { closed = 0, open = 1, level = 2, depth = 3 };
struct edge_condition {
    edge_rule rule;
    float value;  // the level (m) or the depth (m) outside the edge
};

INUNDRA_HOST_DEVICE float choose(bool lane, float if_set, float if_clear) {
    return lane ? if_set : if_clear;
}

#define INUNDRA_LANES_FUNCTION INUNDRA_HOST_DEVICE
#include "rule/inertial_face.h"
#undef INUNDRA_LANES_FUNCTION

INUNDRA_HOST_DEVICE float cube_root(float x) { return cube_root_of(x); }

// h^(7/3) for a flow depth above face_depth_threshold.
INUNDRA_HOST_DEVICE float power_seven_thirds(float h) { return h * h * cube_root(h); }

INUNDRA_HOST_DEVICE float larger(float a, float b) { return larger_of(a, b); }

INUNDRA_HOST_DEVICE float face_discharge(float q, float q_before, float q_after, float eta_a,
                                         float eta_b, float z_a, float z_b, float n_squared,
                                         const inertial_step_constants& step) {
    return face_discharge_of(q, q_before, q_after, eta_a, eta_b, z_a, z_b, n_squared, step);
}

// Manning's n squared at a face: the mean of its two cells', the same whichever is named first.
INUNDRA_HOST_DEVICE float face_n_squared(float n_squared_a, float n_squared_b) {
    return 0.5f * (n_squared_a + n_squared_b);
}

// The water surface of the ghost cell beyond an edge cell (its bed taken as the edge cell's),
// or nothing through the face (returns false). `eta_inner` is the next cell inward, or the
// edge cell's own where there is none.
INUNDRA_HOST_DEVICE bool ghost_surface(const edge_condition& edge, float z_edge, float eta_edge,
                                       float eta_inner, float& eta_ghost) {
    switch (edge.rule) {
        case edge_rule::open: {
            // The surface goes on with the slope of the last two cells, never rising outward:
            // water leaves and none comes in.
            const float continued = eta_edge - (eta_inner - eta_edge);
            eta_ghost = continued < eta_edge ? continued : eta_edge;
            return true;
        }
        case edge_rule::level:
            eta_ghost = edge.value;
            return true;
        case edge_rule::depth:
            eta_ghost = z_edge + edge.value;
            return true;
        default:
            return false;
    }
}

INUNDRA_HOST_DEVICE float outflow_share(float h, float q_west, float q_east, float q_north,
                                        float q_south, const inertial_step_constants& step) {
    return outflow_share_of(h, q_west, q_east, q_north, q_south, step);
}

INUNDRA_HOST_DEVICE float limited_discharge(float q, float share_a, float share_b) {
    return limited_discharge_of(q, share_a, share_b);
}

INUNDRA_HOST_DEVICE float updated_depth(float h, float q_west, float q_east, float q_north,
                                        float q_south, const inertial_step_constants& step) {
    return updated_depth_of(h, q_west, q_east, q_north, q_south, step);
}

// The model's grids as the passes read them: depths, beds, n squared and the domain (1 inside,
// 0 for the DEM's NODATA cells), each ncols x nrows from the north row; the discharges through
// the faces of x (nrows rows of ncols + 1, positive east) and of y (nrows + 1 rows of ncols,
// positive south). `edges` in the order west, east, north, south.
struct inertial_fields {
    const float* h;
    const float* z;
    const float* n_squared;
    const uint8_t* domain;
    int32_t ncols, nrows;
};

// The discharge after the step through a face between two cells, b and the one cell_stride
// before it, from the face's discharge and its two neighbours' before the step.
INUNDRA_HOST_DEVICE float interior_face_discharge(const inertial_fields& f, float own, float before,
                                                  float after, int64_t b, int64_t cell_stride,
                                                  const inertial_step_constants& step) {
    const int64_t a = b - cell_stride;
    if (!f.domain[a] || !f.domain[b]) return 0.0f;
    return face_discharge(own, before, after, f.z[a] + f.h[a], f.z[b] + f.h[b], f.z[a], f.z[b],
                          face_n_squared(f.n_squared[a], f.n_squared[b]), step);
}

// The discharge after the step through face k (0 to count) of a line of `count` cells: a row
// (cells 1 apart, faces of x) or a column (cells ncols apart, faces of y). Face k lies between
// cells k - 1 and k of the line, whose cell k has index line_start + k * cell_stride; faces 0
// and count are the grid's edges, `start` and `end`. `q` points at the face's discharge before
// the step, its neighbours face_stride away.
INUNDRA_HOST_DEVICE float line_face_discharge(const inertial_fields& f, const float* q,
                                              int64_t face_stride, int32_t k, int32_t count,
                                              int64_t line_start, int64_t cell_stride,
                                              const edge_condition& start,
                                              const edge_condition& end,
                                              const inertial_step_constants& step) {
    const float own = q[0];
    // Where a face has no neighbour along the line, it stands in for it.
    const float before = k > 0 ? q[-face_stride] : own;
    const float after = k < count ? q[face_stride] : own;
    if (k == 0 || k == count) {
        const bool at_start = k == 0;
        const int64_t edge_cell = line_start + (at_start ? 0 : int64_t{count - 1} * cell_stride);
        if (!f.domain[edge_cell]) return 0.0f;
        const float z_edge = f.z[edge_cell];
        const float eta_edge = z_edge + f.h[edge_cell];
        const int64_t inner = edge_cell + (at_start ? cell_stride : -cell_stride);
        const float eta_inner = count > 1 && f.domain[inner] ? f.z[inner] + f.h[inner] : eta_edge;
        const edge_condition& edge = at_start ? start : end;
        float eta_ghost = 0.0f;
        if (!ghost_surface(edge, z_edge, eta_edge, eta_inner, eta_ghost)) return 0.0f;
        const float n_squared = f.n_squared[edge_cell];
        const float discharge = at_start ? face_discharge(own, before, after, eta_ghost, eta_edge,
                                                          z_edge, z_edge, n_squared, step)
                                         : face_discharge(own, before, after, eta_edge, eta_ghost,
                                                          z_edge, z_edge, n_squared, step);
        if (edge.rule != edge_rule::open) return discharge;
        // An open edge only lets water out, whatever the momentum of the step before.
        if (at_start) return discharge < 0.0f ? discharge : 0.0f;
        return discharge > 0.0f ? discharge : 0.0f;
    }
    return interior_face_discharge(f, own, before, after, line_start + int64_t{k} * cell_stride,
                                   cell_stride, step);
}

// Index of the face of x west of cell (i, j), and of the face of y north of it.
INUNDRA_HOST_DEVICE int64_t x_face_index(int32_t i, int32_t j, int32_t ncols) {
    return int64_t{j} * (ncols + 1) + i;
}
INUNDRA_HOST_DEVICE int64_t y_face_index(int32_t i, int32_t j, int32_t ncols) {
    return int64_t{j} * ncols + i;
}

INUNDRA_HOST_DEVICE float x_face_after_step(const inertial_fields& f, const float* qx, int32_t i,
                                            int32_t j, const edge_condition* edges,
                                            const inertial_step_constants& step) {
    return line_face_discharge(f, qx + x_face_index(i, j, f.ncols), 1, i, f.ncols,
                               int64_t{j} * f.ncols, 1, edges[0], edges[1], step);
}

INUNDRA_HOST_DEVICE float y_face_after_step(const inertial_fields& f, const float* qy, int32_t i,
                                            int32_t j, const edge_condition* edges,
                                            const inertial_step_constants& step) {
    return line_face_discharge(f, qy + y_face_index(i, j, f.ncols), f.ncols, j, f.nrows, i, f.ncols,
                               edges[2], edges[3], step);
}

// outflow_share of cell (i, j) from the discharges of its four faces.
INUNDRA_HOST_DEVICE float cell_outflow_share(const inertial_fields& f, const float* qx,
                                             const float* qy, int32_t i, int32_t j,
                                             const inertial_step_constants& step) {
    const int64_t cell = int64_t{j} * f.ncols + i;
    if (!f.domain[cell]) return 1.0f;
    const int64_t x = x_face_index(i, j, f.ncols), y = y_face_index(i, j, f.ncols);
    return outflow_share(f.h[cell], qx[x], qx[x + 1], qy[y], qy[y + f.ncols], step);
}

// limited_discharge of face k of a line (as line_face_discharge numbers them), whose cell k is
// share[cell_b] (cells cell_stride apart); the ghost beyond an edge gives all.
INUNDRA_HOST_DEVICE float line_face_limited(float q, const float* share, int64_t cell_b,
                                            int64_t cell_stride, int32_t k, int32_t count) {
    const float share_a = k > 0 ? share[cell_b - cell_stride] : 1.0f;
    const float share_b = k < count ? share[cell_b] : 1.0f;
    return limited_discharge(q, share_a, share_b);
}

// The new depth of cell (i, j) from the limited discharges; outside the domain it stays.
INUNDRA_HOST_DEVICE float cell_depth_after_step(const inertial_fields& f, const float* qx,
                                                const float* qy, int32_t i, int32_t j,
                                                const inertial_step_constants& step) {
    const int64_t cell = int64_t{j} * f.ncols + i;
    if (!f.domain[cell]) return f.h[cell];
    const int64_t x = x_face_index(i, j, f.ncols), y = y_face_index(i, j, f.ncols);
    return updated_depth(f.h[cell], qx[x], qx[x + 1], qy[y], qy[y + f.ncols], step);
}

}  // namespace inundra
