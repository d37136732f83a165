// The inertial model's per-face arithmetic as templates over the value type V: a float
// (rule/inertial_rule.h, for the CPU's scalar code and the CUDA kernels) or eight floats of a
// vector register (backend/cpu/inertial_avx2.h). V offers +, -, *, /, fused_multiply_add, the
// comparisons < and <= giving a lane mask, and choose(mask, if_set, if_clear). Deliberately
// without an include guard: each value type includes it in a namespace of its own with
// INUNDRA_LANES_FUNCTION set to its function attributes.

template <class V>
INUNDRA_LANES_FUNCTION V larger_of(V a, V b) {
    return choose(b < a, a, b);
}

// x^(1/3) for a normal float x > 0 from 2^-93 up, within three units of the last place:
// x = m 8^k with m in [1, 8) found by exact scalings by powers of two (comparisons and
// multiplications only, so the same in every lane), a quartic start within 0.19 % of the cube
// root of m (a fit of the relative error), one iteration of Halley's method (which cubes the
// relative error: 7e-9, below float precision), then the exact scaling by 2^k. One division.
template <class V>
INUNDRA_LANES_FUNCTION V cube_root_of(V x) {
    V m = x, scale = V(1.0f);
    const float down[5][3] = {{0x1p48f, 0x1p-48f, 0x1p16f},
                              {0x1p24f, 0x1p-24f, 0x1p8f},
                              {0x1p12f, 0x1p-12f, 0x1p4f},
                              {0x1p6f, 0x1p-6f, 0x1p2f},
                              {0x1p3f, 0x1p-3f, 0x1p1f}};
    for (const auto& step : down) {
        const auto at_least = V(step[0]) <= m;
        m = choose(at_least, m * V(step[1]), m);
        scale = choose(at_least, scale * V(step[2]), scale);
    }
    const float up[5][3] = {{0x1p-45f, 0x1p48f, 0x1p-16f},
                            {0x1p-21f, 0x1p24f, 0x1p-8f},
                            {0x1p-9f, 0x1p12f, 0x1p-4f},
                            {0x1p-3f, 0x1p6f, 0x1p-2f},
                            {1.0f, 0x1p3f, 0x1p-1f}};
    for (const auto& step : up) {
        const auto below = m < V(step[0]);
        m = choose(below, m * V(step[1]), m);
        scale = choose(below, scale * V(step[2]), scale);
    }
    V y = fused_multiply_add(V(-0.0004319063f), m, V(0.0095793298f));
    y = fused_multiply_add(y, m, V(-0.0837416798f));
    y = fused_multiply_add(y, m, V(0.4491006732f));
    y = fused_multiply_add(y, m, V(0.6273742318f));
    const V cube = y * y * y;
    y = y * fused_multiply_add(V(2.0f), m, cube) / fused_multiply_add(V(2.0f), cube, m);
    return y * scale;
}

// The unit-width discharge (m^2/s) through the face from cell `a` to cell `b` (positive from a
// to b) after the step: the face's discharge `q` and its neighbours' along the same line before
// the step, the water surfaces `eta` and beds `z` of both cells, Manning's n squared at the face;
// 0 where the flow depth is no more than face_depth_threshold (or not a number). The
// semi-implicit friction's 1 + g dt n^2 |q| / h^(7/3) below the numerator is taken as
// h^(7/3) / (h^(7/3) + g dt n^2 |q|): one division fewer, and the same to within rounding.
template <class V>
INUNDRA_LANES_FUNCTION V face_discharge_of(V q, V q_before, V q_after, V eta_a, V eta_b, V z_a,
                                           V z_b, V n_squared,
                                           const inertial_step_constants& step) {
    const V flow_depth = larger_of(eta_a, eta_b) - larger_of(z_a, z_b);
    const auto flows = V(face_depth_threshold) < flow_depth;
    const V weighted =
        fused_multiply_add(V(step.theta), q, V(step.neighbour_half) * (q_before + q_after));
    const V numerator =
        fused_multiply_add(V(0.0f) - V(step.g_dt_over_dx) * flow_depth, eta_b - eta_a, weighted);
    // Dry lanes take a depth of 1 through the power, whatever they held, and give 0 at the end.
    const V depth = choose(flows, flow_depth, V(1.0f));
    const V deep = depth * depth * cube_root_of(depth);
    const V speed = choose(q < V(0.0f), V(0.0f) - q, q);
    const V friction = V(step.g_dt) * n_squared * speed;
    return choose(flows, numerator * deep / (deep + friction), V(0.0f));
}
