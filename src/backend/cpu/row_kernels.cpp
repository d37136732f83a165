#include "backend/cpu/row_kernels.h"

#include "rule/diffusion_rule.h"

namespace inundra {
namespace {

// The inner columns need no bounds tests, so they vectorise; the two end columns take the
// general rule. Instantiated below once per instruction set.
template <bool has_above, bool has_below, bool divide>
[[gnu::always_inline]] inline void step_row_cells(const float* __restrict above,
                                                  const float* __restrict row,
                                                  const float* __restrict below,
                                                  float* __restrict out, int32_t nx, float dt,
                                                  float dx) {
    out[0] = diffused_depth(row[0], neighbour_sum(above, row, below, 0, nx), dt, dx);
    for (int32_t i = 1; i < nx - 1; ++i) {
        float sum = (0.0f + row[i - 1]) + row[i + 1];
        if constexpr (has_above) sum = sum + above[i];
        if constexpr (has_below) sum = sum + below[i];
        out[i] = diffused_depth<divide>(row[i], sum, dt, dx);
    }
    if (nx > 1)
        out[nx - 1] =
            diffused_depth(row[nx - 1], neighbour_sum(above, row, below, nx - 1, nx), dt, dx);
}

template <bool divide>
[[gnu::always_inline]] inline void step_row_any(const float* above, const float* row,
                                                const float* below, float* out, int32_t nx,
                                                float dt, float dx) {
    if (above && below)
        step_row_cells<true, true, divide>(above, row, below, out, nx, dt, dx);
    else if (above)
        step_row_cells<true, false, divide>(above, row, below, out, nx, dt, dx);
    else if (below)
        step_row_cells<false, true, divide>(above, row, below, out, nx, dt, dx);
    else
        step_row_cells<false, false, divide>(above, row, below, out, nx, dt, dx);
}

[[gnu::always_inline]] inline void step_row_body(const float* above, const float* row,
                                                 const float* below, float* out, int32_t nx,
                                                 float dt, float dx) {
    if (dx * dx == 1.0f)
        step_row_any<false>(above, row, below, out, nx, dt, dx);
    else
        step_row_any<true>(above, row, below, out, nx, dt, dx);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f,avx512vl,avx2,fma"))) void step_row_avx512(const float* above,
                                                                          const float* row,
                                                                          const float* below,
                                                                          float* out, int32_t nx,
                                                                          float dt, float dx) {
    step_row_body(above, row, below, out, nx, dt, dx);
}

__attribute__((target("avx2,fma"))) void step_row_avx2(const float* above, const float* row,
                                                       const float* below, float* out, int32_t nx,
                                                       float dt, float dx) {
    step_row_body(above, row, below, out, nx, dt, dx);
}
#endif

// Without hardware FMA, fmaf is the C library's exact (and slow) software version.
void step_row_portable(const float* above, const float* row, const float* below, float* out,
                       int32_t nx, float dt, float dx) {
    step_row_body(above, row, below, out, nx, dt, dx);
}

struct variant_table {
    row_stepper_variant variants[3];
    int32_t count = 0;
};

variant_table detect_variants() {
    variant_table table;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("fma"))
        table.variants[table.count++] = {"avx512", step_row_avx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        table.variants[table.count++] = {"avx2+fma", step_row_avx2};
#endif
    table.variants[table.count++] = {"portable", step_row_portable};
    return table;
}

const variant_table& variants() {
    static const variant_table table = detect_variants();
    return table;
}

}  // namespace

const row_stepper_variant& best_row_stepper() { return variants().variants[0]; }

int32_t available_row_steppers(const row_stepper_variant** list) {
    *list = variants().variants;
    return variants().count;
}

}  // namespace inundra
