// The inertial model's passes over one row of the box a step may change: only the walk, loads
// and stores around rule/inertial_rule.h. Deliberately without an include guard:
// inertial_cpu_backend.cpp includes it once as it is and once in a namespace of its own with
// INUNDRA_ROWS_FUNCTION set to the FMA instructions' target, so that the rule's fused
// multiply-adds become one instruction where the processor has it instead of a call to the C
// library's fmaf (the same correctly rounded result either way).

// Faces of x of row j west of every column of the box and east of its last, unless j is the
// row below the box; faces of y north of every column of the box. Faces between two cells take
// the rule's interior path straight away.
INUNDRA_ROWS_FUNCTION void face_row(const inertial_fields& f, const float* qx_before,
                                    const float* qy_before, float* qx, float* qy, int32_t j,
                                    const cell_box& box, const edge_condition* edges,
                                    const inertial_step_constants& c) {
    const int32_t nx = f.ncols;
    const int64_t row = int64_t{j} * nx;
    if (j < box.row_end) {
        const int64_t faces = x_face_index(0, j, nx);
        for (int32_t i = box.col_begin; i <= box.col_end; ++i) {
            const int64_t x = faces + i;
            qx[x] = i == 0 || i == nx ? x_face_after_step(f, qx_before, i, j, edges, c)
                                      : interior_face_discharge(f, qx_before[x], qx_before[x - 1],
                                                                qx_before[x + 1], row + i, 1, c);
        }
    }
    const bool edge_row = j == 0 || j == f.nrows;
    for (int32_t i = box.col_begin; i < box.col_end; ++i) {
        const int64_t y = row + i;
        qy[y] = edge_row ? y_face_after_step(f, qy_before, i, j, edges, c)
                         : interior_face_discharge(f, qy_before[y], qy_before[y - nx],
                                                   qy_before[y + nx], y, nx, c);
    }
}

INUNDRA_ROWS_FUNCTION void share_row(const inertial_fields& f, const float* qx, const float* qy,
                                     float* share, int32_t j, const cell_box& box,
                                     const inertial_step_constants& c) {
    for (int32_t i = box.col_begin; i < box.col_end; ++i)
        share[int64_t{j} * f.ncols + i] = cell_outflow_share(f, qx, qy, i, j, c);
}

// The same faces as face_row, limited.
INUNDRA_ROWS_FUNCTION void limit_row(float* qx, float* qy, const float* share, int32_t ncols,
                                     int32_t nrows, int32_t j, const cell_box& box) {
    const int64_t row = int64_t{j} * ncols;
    if (j < box.row_end)
        for (int32_t i = box.col_begin; i <= box.col_end; ++i) {
            float& q = qx[x_face_index(i, j, ncols)];
            q = line_face_limited(q, share, row + i, 1, i, ncols);
        }
    for (int32_t i = box.col_begin; i < box.col_end; ++i) {
        float& q = qy[y_face_index(i, j, ncols)];
        q = line_face_limited(q, share, row + i, ncols, j, nrows);
    }
}

// The new depths of row j, in place: each cell reads its own depth only. Returns the largest.
INUNDRA_ROWS_FUNCTION float depth_row(const inertial_fields& f, float* h, const float* qx,
                                      const float* qy, int32_t j, const cell_box& box,
                                      const inertial_step_constants& c, int32_t& first_wet,
                                      int32_t& last_wet) {
    float largest = 0.0f;
    for (int32_t i = box.col_begin; i < box.col_end; ++i) {
        const float depth = cell_depth_after_step(f, qx, qy, i, j, c);
        h[int64_t{j} * f.ncols + i] = depth;
        largest = larger(largest, depth);
        if (depth > 0.0f) {
            if (first_wet > i) first_wet = i;
            last_wet = i;
        }
    }
    return largest;
}
