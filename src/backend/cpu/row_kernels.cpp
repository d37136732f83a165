#include "backend/cpu/row_kernels.h"

#include "backend/cpu/subnormal_scaling.h"
#include "rule/diffusion_rule.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// The two end columns, whose missing neighbours the vector loops do not handle.
[[gnu::always_inline]] inline void end_columns(const float* above, const float* row,
                                               const float* below, float* out, int32_t nx,
                                               float rate) {
    out[0] = scaled_cell(row[0], neighbour_sum(above, row, below, 0, nx), rate);
    if (nx > 1)
        out[nx - 1] = scaled_cell(row[nx - 1], neighbour_sum(above, row, below, nx - 1, nx), rate);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define INUNDRA_AVX512 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline
#define INUNDRA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// Sixteen cells from `i` on, those outside `lanes` neither read nor written. With
// `skip_plain`, a vector with no lane that needs scaling (all dry or all wet) takes the
// plain rule alone; without it every lane goes through the selection (for tests).
template <bool has_above, bool has_below, bool skip_plain>
INUNDRA_AVX512 void vector_avx512(const float* above, const float* row, const float* below,
                                  float* out, int32_t i, __mmask16 lanes, __m512 rate) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 minus_four = _mm512_set1_ps(-4.0f);
    // Without the rule's leading +0.0 a sum of zeros may be -0.0, which changes no result:
    // the numerator fma(c, -4, sum) is the same unless c is +0.0, and then the result is
    // rate x (+-0.0) + (+0.0) = +0.0 either way.
    __m512 sum = _mm512_add_ps(_mm512_maskz_loadu_ps(lanes, row + i - 1),
                               _mm512_maskz_loadu_ps(lanes, row + i + 1));
    if constexpr (has_above) sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(lanes, above + i));
    if constexpr (has_below) sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(lanes, below + i));
    const __m512 centre = _mm512_maskz_loadu_ps(lanes, row + i);
    const __m512i sum_bits = _mm512_castps_si512(sum);
    const __m512i centre_bits = _mm512_castps_si512(centre);
    // (The masked form: the plain one trips a false uninitialised-value warning in GCC 12.)
    const __m512i larger = _mm512_mask_max_epu32(sum_bits, 0xFFFF, sum_bits, centre_bits);

    if constexpr (skip_plain) {
        // Lanes with 0 < larger < the limit: (larger - 1) wraps round for 0.
        const __mmask16 needed =
            _mm512_cmplt_epu32_mask(_mm512_sub_epi32(larger, _mm512_set1_epi32(1)),
                                    _mm512_set1_epi32(scaled_below_bits - 1));
        if (needed == 0) {
            const __m512 next =
                _mm512_fmadd_ps(rate, _mm512_fmadd_ps(centre, minus_four, sum), centre);
            // max(+0.0, next) is the rule's clamp: it returns its second operand where either
            // is NaN and where both are zeros.
            _mm512_mask_storeu_ps(out + i, lanes, _mm512_mask_max_ps(zero, 0xFFFF, zero, next));
            return;
        }
    }

    const __mmask16 scaled = _mm512_cmplt_epu32_mask(larger, _mm512_set1_epi32(scaled_below_bits));
    // Lanes in `scaled` carry the values times 2^149; the others the values themselves.
    const __m512i scale = _mm512_set1_epi32(scale_exponent_bits);
    const __m512i smallest_normal = _mm512_set1_epi32(smallest_normal_bits);
    __m512 s = _mm512_castsi512_ps(_mm512_mask_add_epi32(sum_bits, scaled, sum_bits, scale));
    s = _mm512_mask_cvtepi32_ps(s, _mm512_mask_cmplt_epu32_mask(scaled, sum_bits, smallest_normal),
                                sum_bits);
    __m512 c = _mm512_castsi512_ps(_mm512_mask_add_epi32(centre_bits, scaled, centre_bits, scale));
    c = _mm512_mask_cvtepi32_ps(
        c, _mm512_mask_cmplt_epu32_mask(scaled, centre_bits, smallest_normal), centre_bits);

    const __m512 numerator = _mm512_fmadd_ps(c, minus_four, s);
    __m512 next = _mm512_fmadd_ps(rate, numerator, c);
    next = _mm512_mask_mov_ps(next, _mm512_cmp_ps_mask(next, zero, _CMP_LT_OQ), zero);
    __m512i result = _mm512_castps_si512(next);
    result = _mm512_mask_sub_epi32(result, scaled, result, scale);
    const __mmask16 subnormal =
        _mm512_mask_cmp_ps_mask(scaled, next, _mm512_set1_ps(0x1p23f), _CMP_LT_OQ);
    const __m512 mirrored = _mm512_maskz_fnmadd_ps(
        subnormal, rate, numerator, _mm512_maskz_sub_ps(subnormal, _mm512_set1_ps(0x1p24f), c));
    result = _mm512_mask_sub_epi32(result, subnormal, _mm512_set1_epi32(two_pow_24_bits),
                                   _mm512_castps_si512(mirrored));
    _mm512_mask_storeu_ps(out + i, lanes, _mm512_castsi512_ps(result));
}

template <bool has_above, bool has_below, bool skip_plain>
INUNDRA_AVX512 void cells_avx512(const float* above, const float* row, const float* below,
                                 float* out, int32_t begin, int32_t end, float rate) {
    const __m512 rate_v = _mm512_set1_ps(rate);
    int32_t i = begin;
    // A vector that straddles two cache lines costs two accesses. The loop starts where the
    // centre row starts a line: the centre's loads, and above's and below's where rows lie a
    // whole number of lines apart, are then whole lines, and so is the store where `out`
    // shares that alignment. (Aligning `out` instead left all five loads straddling when
    // the two grids' alignments differ, as they do for small grids from the heap.)
    const int32_t past_line = static_cast<int32_t>(reinterpret_cast<uintptr_t>(row + i) / 4 % 16);
    if (past_line != 0 && end - i > 16) {
        const int32_t head = 16 - past_line;
        vector_avx512<has_above, has_below, skip_plain>(
            above, row, below, out, i, static_cast<__mmask16>((1u << head) - 1), rate_v);
        i += head;
    }
    for (; i + 16 <= end; i += 16)
        vector_avx512<has_above, has_below, skip_plain>(above, row, below, out, i, 0xFFFF, rate_v);
    if (i < end)
        vector_avx512<has_above, has_below, skip_plain>(
            above, row, below, out, i, static_cast<__mmask16>((1u << (end - i)) - 1), rate_v);
}

template <bool skip_plain>
__attribute__((target("avx512f,avx512vl,avx2,fma"))) void step_row_avx512(const float* above,
                                                                          const float* row,
                                                                          const float* below,
                                                                          float* out, int32_t nx,
                                                                          float dt, float dx) {
    if (!rate_allows_scaling(dt, dx)) return step_row_body(above, row, below, out, nx, dt, dx);
    const float rate = dt * diffusion_coefficient;
    end_columns(above, row, below, out, nx, rate);
    if (above && below)
        cells_avx512<true, true, skip_plain>(above, row, below, out, 1, nx - 1, rate);
    else if (above)
        cells_avx512<true, false, skip_plain>(above, row, below, out, 1, nx - 1, rate);
    else if (below)
        cells_avx512<false, true, skip_plain>(above, row, below, out, 1, nx - 1, rate);
    else
        cells_avx512<false, false, skip_plain>(above, row, below, out, 1, nx - 1, rate);
}

// AVX2 has no unsigned compare: x < limit for limit < 2^31 is min(x, limit - 1) == x.
INUNDRA_AVX2 __m256i below_unsigned(__m256i x, uint32_t limit) {
    return _mm256_cmpeq_epi32(_mm256_min_epu32(x, _mm256_set1_epi32(limit - 1)), x);
}

INUNDRA_AVX2 __m256 select(__m256i mask, __m256 if_false, __m256 if_true) {
    return _mm256_blendv_ps(if_false, if_true, _mm256_castsi256_ps(mask));
}

// Eight cells from `i` on, every lane as in vector_avx512.
template <bool has_above, bool has_below, bool skip_plain>
INUNDRA_AVX2 void vector_avx2(const float* above, const float* row, const float* below, float* out,
                              int32_t i, __m256 rate) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 minus_four = _mm256_set1_ps(-4.0f);
    // No leading +0.0 and a clamp by maximum, as in vector_avx512.
    __m256 sum = _mm256_add_ps(_mm256_loadu_ps(row + i - 1), _mm256_loadu_ps(row + i + 1));
    if constexpr (has_above) sum = _mm256_add_ps(sum, _mm256_loadu_ps(above + i));
    if constexpr (has_below) sum = _mm256_add_ps(sum, _mm256_loadu_ps(below + i));
    const __m256 centre = _mm256_loadu_ps(row + i);
    const __m256i sum_bits = _mm256_castps_si256(sum);
    const __m256i centre_bits = _mm256_castps_si256(centre);
    const __m256i larger = _mm256_max_epu32(sum_bits, centre_bits);

    if constexpr (skip_plain) {
        // Lanes with 0 < larger < the limit: (larger - 1) wraps round for 0.
        const __m256i needed =
            below_unsigned(_mm256_sub_epi32(larger, _mm256_set1_epi32(1)), scaled_below_bits - 1);
        if (_mm256_testz_si256(needed, needed)) {
            const __m256 next =
                _mm256_fmadd_ps(rate, _mm256_fmadd_ps(centre, minus_four, sum), centre);
            _mm256_storeu_ps(out + i, _mm256_max_ps(zero, next));
            return;
        }
    }

    const __m256i scaled = below_unsigned(larger, scaled_below_bits);
    // Within `scaled` lanes the bits are below 2^31, so a signed compare finds subnormals.
    const __m256i scale = _mm256_set1_epi32(scale_exponent_bits);
    const __m256i smallest_normal = _mm256_set1_epi32(smallest_normal_bits);
    const __m256 s = select(scaled, sum,
                            select(_mm256_cmpgt_epi32(smallest_normal, sum_bits),
                                   _mm256_castsi256_ps(_mm256_add_epi32(sum_bits, scale)),
                                   _mm256_cvtepi32_ps(sum_bits)));
    const __m256 c = select(scaled, centre,
                            select(_mm256_cmpgt_epi32(smallest_normal, centre_bits),
                                   _mm256_castsi256_ps(_mm256_add_epi32(centre_bits, scale)),
                                   _mm256_cvtepi32_ps(centre_bits)));

    const __m256 numerator = _mm256_fmadd_ps(c, minus_four, s);
    __m256 next = _mm256_fmadd_ps(rate, numerator, c);
    next = _mm256_blendv_ps(next, zero, _mm256_cmp_ps(next, zero, _CMP_LT_OQ));
    const __m256i next_bits = _mm256_castps_si256(next);
    const __m256i subnormal = _mm256_and_si256(
        scaled, _mm256_castps_si256(_mm256_cmp_ps(next, _mm256_set1_ps(0x1p23f), _CMP_LT_OQ)));
    // Where `subnormal` is clear the mirrored lane is not used; its addend is zeroed so that
    // no huge or odd value reaches the FMA.
    const __m256 addend =
        _mm256_and_ps(_mm256_castsi256_ps(subnormal), _mm256_sub_ps(_mm256_set1_ps(0x1p24f), c));
    const __m256 mirrored = _mm256_fnmadd_ps(rate, numerator, addend);
    __m256 result = select(scaled, next, _mm256_castsi256_ps(_mm256_sub_epi32(next_bits, scale)));
    result = select(subnormal, result,
                    _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_set1_epi32(two_pow_24_bits),
                                                         _mm256_castps_si256(mirrored))));
    _mm256_storeu_ps(out + i, result);
}

template <bool has_above, bool has_below, bool skip_plain>
INUNDRA_AVX2 void cells_avx2(const float* above, const float* row, const float* below, float* out,
                             int32_t begin, int32_t end, float rate) {
    if (end - begin < 8) {
        for (int32_t i = begin; i < end; ++i) {
            float sum = (0.0f + row[i - 1]) + row[i + 1];
            if constexpr (has_above) sum = sum + above[i];
            if constexpr (has_below) sum = sum + below[i];
            out[i] = scaled_cell(row[i], sum, rate);
        }
        return;
    }
    const __m256 rate_v = _mm256_set1_ps(rate);
    for (int32_t i = begin; i + 8 <= end; i += 8)
        vector_avx2<has_above, has_below, skip_plain>(above, row, below, out, i, rate_v);
    // The last eight columns again: `out` does not overlap the inputs, so recomputing is safe.
    if ((end - begin) % 8 != 0)
        vector_avx2<has_above, has_below, skip_plain>(above, row, below, out, end - 8, rate_v);
}

template <bool skip_plain>
__attribute__((target("avx2,fma"))) void step_row_avx2(const float* above, const float* row,
                                                       const float* below, float* out, int32_t nx,
                                                       float dt, float dx) {
    if (!rate_allows_scaling(dt, dx)) return step_row_body(above, row, below, out, nx, dt, dx);
    const float rate = dt * diffusion_coefficient;
    end_columns(above, row, below, out, nx, rate);
    if (above && below)
        cells_avx2<true, true, skip_plain>(above, row, below, out, 1, nx - 1, rate);
    else if (above)
        cells_avx2<true, false, skip_plain>(above, row, below, out, 1, nx - 1, rate);
    else if (below)
        cells_avx2<false, true, skip_plain>(above, row, below, out, 1, nx - 1, rate);
    else
        cells_avx2<false, false, skip_plain>(above, row, below, out, 1, nx - 1, rate);
}
#endif

// Without hardware FMA, fmaf is the C library's exact (and slow) software version.
void step_row_portable(const float* above, const float* row, const float* below, float* out,
                       int32_t nx, float dt, float dx) {
    step_row_body(above, row, below, out, nx, dt, dx);
}

struct variant_table {
    row_stepper_variant variants[5];
    int32_t count = 0;
};

variant_table detect_variants() {
    variant_table table;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("fma")) {
        table.variants[table.count++] = {"avx512", step_row_avx512<true>};
        table.variants[table.count++] = {"avx512, every lane selected", step_row_avx512<false>};
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        table.variants[table.count++] = {"avx2+fma", step_row_avx2<true>};
        table.variants[table.count++] = {"avx2+fma, every lane selected", step_row_avx2<false>};
    }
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
