// The inertial model's per-face arithmetic as templates over the value type V: a float
// (rule/inertial_rule.h, for the CPU's scalar code and the CUDA kernels) or eight floats of a
// vector register (backend/cpu/inertial_avx2.h). V offers +, -, *, /, fused_multiply_add,
// non_negative, the comparisons < and <= giving a lane mask, and choose(mask, if_set,
// if_clear). Deliberately without an include guard: each value type includes it in a namespace of
// its own with INUNDRA_LANES_FUNCTION set to its function attributes.

template <class V>
INUNDRA_LANES_FUNCTION V larger_of(V a, V b) {
    return choose(b < a, a, b);
}

// x^(1/3) for a normal float x > 0 from 2^-93 up, within three units of the last place:
// x = m 8^k with m in [1, 8) found by exact scalings by powers of two (comparisons and
// multiplications only, so the same in every lane), a quartic start within 0.19 % of the cube
// root of m (a fit of the relative error), one iteration of Halley's method (which cubes the
// relative error: 7e-9, below float precision), then the exact scaling by 2^k. One division.
// One exact scaling of cube_root_of: where `m` is at least `from` (or below it, with `below`),
// m times 8^-e and `scale` times 2^e, for the factors 8^-e and 2^e given.
template <bool below, class V>
INUNDRA_LANES_FUNCTION void scale_by_eighths(V& m, V& scale, float from, float m_factor,
                                             float scale_factor) {
    const auto chosen = below ? m < V(from) : V(from) <= m;
    m = choose(chosen, m * V(m_factor), m);
    scale = choose(chosen, scale * V(scale_factor), scale);
}

template <class V>
INUNDRA_LANES_FUNCTION V cube_root_of(V x) {
    // Written out, not looped over a table: a table would sit in a CUDA thread's local memory.
    V m = x, scale = V(1.0f);
    scale_by_eighths<false>(m, scale, 0x1p48f, 0x1p-48f, 0x1p16f);
    scale_by_eighths<false>(m, scale, 0x1p24f, 0x1p-24f, 0x1p8f);
    scale_by_eighths<false>(m, scale, 0x1p12f, 0x1p-12f, 0x1p4f);
    scale_by_eighths<false>(m, scale, 0x1p6f, 0x1p-6f, 0x1p2f);
    scale_by_eighths<false>(m, scale, 0x1p3f, 0x1p-3f, 0x1p1f);
    scale_by_eighths<true>(m, scale, 0x1p-45f, 0x1p48f, 0x1p-16f);
    scale_by_eighths<true>(m, scale, 0x1p-21f, 0x1p24f, 0x1p-8f);
    scale_by_eighths<true>(m, scale, 0x1p-9f, 0x1p12f, 0x1p-4f);
    scale_by_eighths<true>(m, scale, 0x1p-3f, 0x1p6f, 0x1p-2f);
    scale_by_eighths<true>(m, scale, 1.0f, 0x1p3f, 0x1p-1f);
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

// The share of a cell's outflow it can give: what leaves in a step never exceeds what the cell
// holds, so no depth goes below zero, and scaling the outgoing faces' discharges (which the
// cell on their other side then receives) moves no water out of existence. Outflows summed as
// (west + east) + (north + south), which mirroring either axis leaves the same.
template <class V>
INUNDRA_LANES_FUNCTION V outflow_share_of(V h, V q_west, V q_east, V q_north, V q_south,
                                          const inertial_step_constants& step) {
    const V zero(0.0f);
    const V out_x =
        choose(q_west < zero, zero - q_west, zero) + choose(zero < q_east, q_east, zero);
    const V out_y =
        choose(q_north < zero, zero - q_north, zero) + choose(zero < q_south, q_south, zero);
    const V leaving = V(step.dt_over_dx) * (out_x + out_y);
    return choose(h < leaving, h / leaving, V(1.0f));
}

// A face's discharge after the limit of the cell it leaves.
template <class V>
INUNDRA_LANES_FUNCTION V limited_discharge_of(V q, V share_a, V share_b) {
    const V zero(0.0f);
    return choose(zero < q, q * share_a, choose(q < zero, q * share_b, q));
}

// The depth after the step from the four faces' limited discharges (positive east and south),
// then the rain. Rounding may leave -1 ulp where a cell gives all it has: taken as 0.
template <class V>
INUNDRA_LANES_FUNCTION V updated_depth_of(V h, V q_west, V q_east, V q_north, V q_south,
                                          const inertial_step_constants& step) {
    const V net = (q_west - q_east) + (q_north - q_south);
    return non_negative(fused_multiply_add(V(step.dt_over_dx), net, h)) + V(step.rain_depth);
}
