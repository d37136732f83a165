// The inertial model's two sections of a step over a band of rows [first, last) of the box the
// step may change: only the walk, loads and stores around rule/inertial_rule.h. Deliberately
// without an include guard: inertial_cpu_backend.cpp includes it once as it is and once in a
// namespace of its own with INUNDRA_ROWS_FUNCTION set to the FMA instructions' target, so that
// the rule's fused multiply-adds become one instruction where the processor has it instead of a
// call to the C library's fmaf (the same correctly rounded result either way); and once more
// with INUNDRA_ROWS_VECTOR, whose interior faces go eight at a time through the same rule on
// AVX2 lanes (backend/cpu/inertial_avx2.h).
//
// A band needs the faces of y south of its last row, which the next band computes and stores:
// it computes them again for itself, into `south`, from the same values, so the same bits, and
// no band writes what another reads in the same section.

// The faces of y north of row j (j = nrows: south of the last row) of the box's columns, into
// `out` (indexed by column).
INUNDRA_ROWS_FUNCTION void y_face_row(const inertial_fields& f, const float* qy_before, float* out,
                                      int32_t j, const cell_box& box, const edge_condition* edges,
                                      const inertial_step_constants& c) {
    const int32_t nx = f.ncols;
    const int64_t row = int64_t{j} * nx;
    const bool edge_row = j == 0 || j == f.nrows;
    int32_t i = box.col_begin;
#ifdef INUNDRA_ROWS_VECTOR
    if (!edge_row)
        for (; i + 8 <= box.col_end; i += 8)
            avx2::store(out + i, avx2::interior_faces(f, qy_before + row + i, nx, row + i, nx, c));
#endif
    for (; i < box.col_end; ++i) {
        const int64_t y = row + i;
        out[i] = edge_row ? y_face_after_step(f, qy_before, i, j, edges, c)
                          : interior_face_discharge(f, qy_before[y], qy_before[y - nx],
                                                    qy_before[y + nx], y, nx, c);
    }
}

// Where a band keeps the faces of y south of its last row: in the grid's faces where the band
// ends the box (no other band computes them), else in its own copy.
INUNDRA_ROWS_FUNCTION float* band_south(float* faces, float* own_copy, int32_t last,
                                        const cell_box& box, int32_t ncols) {
    return last == box.row_end ? faces + int64_t{last} * ncols : own_copy;
}

// The faces of y south of row j of a band of `faces` whose last row ends before `last`.
INUNDRA_ROWS_FUNCTION const float* faces_south_of(const float* faces, const float* last_south,
                                                  int32_t j, int32_t last, int32_t ncols) {
    return j + 1 < last ? faces + int64_t{j + 1} * ncols : last_south;
}

// Section one: the band's faces after the step (x west of every column of the box and east of
// its last; y north of each row, and south of the box's last row where the band ends there),
// before the limit, into qx and qy; then the band's cells' outflow shares.
INUNDRA_ROWS_FUNCTION void faces_and_shares(const inertial_fields& f, const float* qx_before,
                                            const float* qy_before, float* qx, float* qy,
                                            float* share, float* south, int32_t first, int32_t last,
                                            const cell_box& box, const edge_condition* edges,
                                            const inertial_step_constants& c) {
    const int32_t nx = f.ncols;
    for (int32_t j = first; j < last; ++j) {
        const int64_t faces = x_face_index(0, j, nx);
        const int64_t row = int64_t{j} * nx;
        int32_t i = box.col_begin;
#ifdef INUNDRA_ROWS_VECTOR
        // The edge face first, then eight interior faces at a time up to face nx - 1.
        if (i == 0) {
            qx[faces] = x_face_after_step(f, qx_before, 0, j, edges, c);
            i = 1;
        }
        for (; i + 7 <= box.col_end && i + 7 <= nx - 1; i += 8)
            avx2::store(qx + faces + i,
                        avx2::interior_faces(f, qx_before + faces + i, 1, row + i, 1, c));
#endif
        for (; i <= box.col_end; ++i) {
            const int64_t x = faces + i;
            qx[x] = i == 0 || i == nx ? x_face_after_step(f, qx_before, i, j, edges, c)
                                      : interior_face_discharge(f, qx_before[x], qx_before[x - 1],
                                                                qx_before[x + 1], row + i, 1, c);
        }
        y_face_row(f, qy_before, qy + row, j, box, edges, c);
    }
    float* last_south = band_south(qy, south, last, box, nx);
    y_face_row(f, qy_before, last_south, last, box, edges, c);
    for (int32_t j = first; j < last; ++j) {
        const int64_t row = int64_t{j} * nx;
        const float* north = qy + row;
        const float* below = faces_south_of(qy, last_south, j, last, nx);
        int32_t i = box.col_begin;
#ifdef INUNDRA_ROWS_VECTOR
        for (; i + 8 <= box.col_end; i += 8) {
            const int64_t cell = row + i, x = x_face_index(i, j, nx);
            const avx2::floats computed = avx2::outflow_share_of(
                avx2::load(f.h + cell), avx2::load(qx + x), avx2::load(qx + x + 1),
                avx2::load(north + i), avx2::load(below + i), c);
            avx2::store(share + cell, avx2::choose(avx2::in_domain(f.domain + cell), computed,
                                                   avx2::floats(1.0f)));
        }
#endif
        for (; i < box.col_end; ++i) {
            const int64_t cell = row + i;
            if (!f.domain[cell]) continue;  // its share stays 1
            const int64_t x = x_face_index(i, j, nx);
            share[cell] = outflow_share(f.h[cell], qx[x], qx[x + 1], north[i], below[i], c);
        }
    }
}

// Section two: the band's faces limited by the shares, from qx and qy (read only) into
// qx_limited and qy_limited, and its cells' new depths in place (each cell reads only its own
// depth). Returns the largest depth; `wet` takes in the band's wet cells.
INUNDRA_ROWS_FUNCTION float limits_and_depths(const inertial_fields& f, float* h, const float* qx,
                                              const float* qy, const float* share,
                                              float* qx_limited, float* qy_limited, float* south,
                                              int32_t first, int32_t last, const cell_box& box,
                                              const inertial_step_constants& c, cell_box& wet) {
    const int32_t nx = f.ncols, ny = f.nrows;
    const auto limit_y_row = [&](int32_t j, float* out) {
        const int64_t row = int64_t{j} * nx;
        for (int32_t i = box.col_begin; i < box.col_end; ++i)
            out[i] = line_face_limited(qy[row + i], share, row + i, nx, j, ny);
    };
    for (int32_t j = first; j < last; ++j) {
        const int64_t row = int64_t{j} * nx;
        int32_t i = box.col_begin;
#ifdef INUNDRA_ROWS_VECTOR
        if (i == 0) {
            qx_limited[x_face_index(0, j, nx)] =
                line_face_limited(qx[x_face_index(0, j, nx)], share, row, 1, 0, nx);
            i = 1;
        }
        for (; i + 7 <= box.col_end && i + 7 <= nx - 1; i += 8) {
            const int64_t x = x_face_index(i, j, nx);
            avx2::store(qx_limited + x, avx2::limited_discharge_of(avx2::load(qx + x),
                                                                   avx2::load(share + row + i - 1),
                                                                   avx2::load(share + row + i)));
        }
#endif
        for (; i <= box.col_end; ++i) {
            const int64_t x = x_face_index(i, j, nx);
            qx_limited[x] = line_face_limited(qx[x], share, row + i, 1, i, nx);
        }
        limit_y_row(j, qy_limited + row);
    }
    float* last_south = band_south(qy_limited, south, last, box, nx);
    limit_y_row(last, last_south);
    float largest = 0.0f;
    const auto take_in_wet = [&wet](int32_t j, int32_t first_i, int32_t last_i) {
        if (wet.empty()) wet = {j, j + 1, first_i, last_i + 1};
        wet.row_end = j + 1;
        if (wet.col_begin > first_i) wet.col_begin = first_i;
        if (wet.col_end <= last_i) wet.col_end = last_i + 1;
    };
    for (int32_t j = first; j < last; ++j) {
        const int64_t row = int64_t{j} * nx;
        const float* north = qy_limited + row;
        const float* below = faces_south_of(qy_limited, last_south, j, last, nx);
        int32_t i = box.col_begin;
#ifdef INUNDRA_ROWS_VECTOR
        avx2::floats most(0.0f);
        for (; i + 8 <= box.col_end; i += 8) {
            const int64_t cell = row + i, x = x_face_index(i, j, nx);
            const avx2::floats before = avx2::load(h + cell);
            const avx2::floats depth =
                avx2::choose(avx2::in_domain(f.domain + cell),
                             avx2::updated_depth_of(
                                 before, avx2::load(qx_limited + x), avx2::load(qx_limited + x + 1),
                                 avx2::load(north + i), avx2::load(below + i), c),
                             before);
            avx2::store(h + cell, depth);
            most = avx2::larger_of(most, depth);
            if (const unsigned lanes = avx2::lane_bits(avx2::floats(0.0f) < depth))
                take_in_wet(j, i + __builtin_ctz(lanes), i + 31 - __builtin_clz(lanes));
        }
        largest = larger(largest, avx2::largest_lane(most));
#endif
        for (; i < box.col_end; ++i) {
            const int64_t cell = row + i;
            if (!f.domain[cell]) continue;  // stays dry
            const int64_t x = x_face_index(i, j, nx);
            const float depth =
                updated_depth(h[cell], qx_limited[x], qx_limited[x + 1], north[i], below[i], c);
            h[cell] = depth;
            largest = larger(largest, depth);
            if (depth > 0.0f) take_in_wet(j, i, i);
        }
    }
    return largest;
}
