#include "backend/cpu/row_kernels.h"

#include <algorithm>
#include <cstdint>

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

// The lines of `fetch`, one of each stream every `spacing` calls of tick() and the rest by
// finish(): spacing is chosen so that ticks never ask for more lines than there are. Null
// streams repeat another, so that no tick tests for them.
class spread_fetch {
   public:
    spread_fetch(const lines_to_fetch& fetch, int32_t ticks) {
        const float* any = nullptr;
        for (const float* stream : fetch.streams) any = stream ? stream : any;
        for (int32_t k = 0; k < lines_to_fetch::most_streams; ++k)
            streams_[k] = fetch.streams[k] ? fetch.streams[k] : any;
        left_ = any ? fetch.lines : 0;
        spacing_ = left_ > 0 ? std::max(1, (ticks + left_ - 1) / left_) : ticks + 1;
        countdown_ = spacing_;
    }

    [[gnu::always_inline]] void tick() {
        if (--countdown_ == 0) {
            countdown_ = spacing_;
            fetch_one();
        }
    }

    void finish() {
        while (left_ > 0) fetch_one();
    }

   private:
    [[gnu::always_inline]] void fetch_one() {
        for (const float* stream : streams_) __builtin_prefetch(stream + offset_, 0, 2);
        offset_ += 16;
        --left_;
    }

    const float* streams_[lines_to_fetch::most_streams];
    int64_t offset_ = 0;
    int32_t left_, spacing_, countdown_;
};

#if defined(__x86_64__) && defined(__GNUC__)
#define INUNDRA_AVX512 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline
#define INUNDRA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline
#define INUNDRA_AVX512_LAMBDA __attribute__((target("avx512f,avx2,fma"), always_inline))

// The address `k` floats on from `p`. A masked vector at a row's ends starts before the row or
// ends past it; only lanes inside it are touched, but a pointer formed outside the row by
// ordinary arithmetic would be undefined.
template <typename T>
[[gnu::always_inline]] inline T* lane_address(T* p, int32_t k) {
    return reinterpret_cast<T*>(
        reinterpret_cast<uintptr_t>(p) +
        static_cast<uintptr_t>(static_cast<intptr_t>(k) * intptr_t{sizeof(T)}));
}

// The sum of the neighbours of the sixteen cells from `i` on, given the row's values at i - 1
// and i + 1 on; above and below are read only in `lanes`.
// Without the rule's leading +0.0 a sum of zeros may be -0.0, which changes no result: the
// numerator fma(c, -4, sum) is the same unless c is +0.0, and then the result is
// rate x (+-0.0) + (+0.0) = +0.0 either way.
template <bool has_above, bool has_below>
INUNDRA_AVX512 __m512 sum_avx512(const float* above, __m512 left, __m512 right, const float* below,
                                 int32_t i, __mmask16 lanes) {
    __m512 sum = _mm512_add_ps(left, right);
    if constexpr (has_above)
        sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(lanes, lane_address(above, i)));
    if constexpr (has_below)
        sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(lanes, lane_address(below, i)));
    return sum;
}

// The larger of the sum's and the centre's bit patterns: both are below the scaling limit
// when this is.
INUNDRA_AVX512 __m512i larger_bits(__m512 sum, __m512 centre) {
    const __m512i sum_bits = _mm512_castps_si512(sum);
    // (The masked form: the plain one trips a false uninitialised-value warning in GCC 12.)
    return _mm512_mask_max_epu32(sum_bits, 0xFFFF, sum_bits, _mm512_castps_si512(centre));
}

// The lanes of `lanes` that need scaling: 0 < larger < the limit, where (larger - 1) wraps
// round for 0. Lanes outside `lanes` may hold anything and must not send the vector down the
// slower path.
INUNDRA_AVX512 __mmask16 scaling_needed(__m512 sum, __m512 centre, __mmask16 lanes) {
    return _mm512_mask_cmplt_epu32_mask(
        lanes, _mm512_sub_epi32(larger_bits(sum, centre), _mm512_set1_epi32(1)),
        _mm512_set1_epi32(scaled_below_bits - 1));
}

// The rule itself, for lanes that need no scaling.
INUNDRA_AVX512 __m512 plain_avx512(__m512 sum, __m512 centre, __m512 rate) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 next =
        _mm512_fmadd_ps(rate, _mm512_fmadd_ps(centre, _mm512_set1_ps(-4.0f), sum), centre);
    // max(+0.0, next) is the rule's clamp: it returns its second operand where either is NaN
    // and where both are zeros.
    return _mm512_mask_max_ps(zero, 0xFFFF, zero, next);
}

// Every lane through the selection between the scaled and the plain rule.
INUNDRA_AVX512 __m512 selected_avx512(__m512 sum, __m512 centre, __m512 rate) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512i sum_bits = _mm512_castps_si512(sum);
    const __m512i centre_bits = _mm512_castps_si512(centre);
    const __mmask16 scaled =
        _mm512_cmplt_epu32_mask(larger_bits(sum, centre), _mm512_set1_epi32(scaled_below_bits));
    // Lanes in `scaled` carry the values times 2^149; the others the values themselves.
    const __m512i scale = _mm512_set1_epi32(scale_exponent_bits);
    const __m512i smallest_normal = _mm512_set1_epi32(smallest_normal_bits);
    __m512 s = _mm512_castsi512_ps(_mm512_mask_add_epi32(sum_bits, scaled, sum_bits, scale));
    s = _mm512_mask_cvtepi32_ps(s, _mm512_mask_cmplt_epu32_mask(scaled, sum_bits, smallest_normal),
                                sum_bits);
    __m512 c = _mm512_castsi512_ps(_mm512_mask_add_epi32(centre_bits, scaled, centre_bits, scale));
    c = _mm512_mask_cvtepi32_ps(
        c, _mm512_mask_cmplt_epu32_mask(scaled, centre_bits, smallest_normal), centre_bits);

    const __m512 numerator = _mm512_fmadd_ps(c, _mm512_set1_ps(-4.0f), s);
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
    return _mm512_castsi512_ps(result);
}

// The row's values at i - 1 and i + 1 on, from its vectors at i - 16, i and i + 16.
// (The masked forms, as in larger_bits.)
INUNDRA_AVX512 __m512 left_of(__m512 previous, __m512 centre) {
    const __m512i c = _mm512_castps_si512(centre);
    return _mm512_castsi512_ps(
        _mm512_mask_alignr_epi32(c, 0xFFFF, c, _mm512_castps_si512(previous), 15));
}

INUNDRA_AVX512 __m512 right_of(__m512 centre, __m512 next) {
    const __m512i c = _mm512_castps_si512(centre);
    return _mm512_castsi512_ps(
        _mm512_mask_alignr_epi32(c, 0xFFFF, _mm512_castps_si512(next), c, 1));
}

// Columns [lo, hi) of a vector's sixteen, as a lane mask; none when hi <= lo.
INUNDRA_AVX512 __mmask16 lanes_between(int32_t lo, int32_t hi) {
    lo = lo < 0 ? 0 : lo;
    hi = hi > 16 ? 16 : hi;
    return hi <= lo ? 0 : static_cast<__mmask16>(((1u << hi) - 1) & ~((1u << lo) - 1));
}

// The row's sixteen values from `at` on, zero outside [0, nx): those are never read.
INUNDRA_AVX512 __m512 row_vector(const float* row, int32_t at, int32_t nx) {
    return _mm512_maskz_loadu_ps(lanes_between(-at, nx - at), lane_address(row, at));
}

// Columns [1, nx - 1). Each vector of the row is loaded once, where the row starts a cache
// line, and the left and right neighbours are shifted out of it and the vectors either side:
// loads of row + i - 1 and row + i + 1 would straddle two lines each. above, below and out
// are then whole lines too where rows lie a whole number of lines apart.
// With `skip_plain`, vectors with no lane that needs scaling (all dry or all wet) take the
// plain rule alone; without it every lane goes through the selection (for tests).
template <bool has_above, bool has_below, bool skip_plain>
INUNDRA_AVX512 void cells_avx512(const float* above, const float* row, const float* below,
                                 float* out, int32_t nx, float rate, const lines_to_fetch& fetch) {
    const int32_t begin = 1, end = nx - 1;
    if (end <= begin) return fetch_all_now(fetch);
    const __m512 rate_v = _mm512_set1_ps(rate);
    const auto one = [&](__m512 previous, __m512 centre, __m512 next, int32_t i,
                         __mmask16 lanes) INUNDRA_AVX512_LAMBDA {
        const __m512 sum = sum_avx512<has_above, has_below>(
            above, left_of(previous, centre), right_of(centre, next), below, i, lanes);
        const bool plain = skip_plain && scaling_needed(sum, centre, lanes) == 0;
        _mm512_mask_storeu_ps(
            lane_address(out, i), lanes,
            plain ? plain_avx512(sum, centre, rate_v) : selected_avx512(sum, centre, rate_v));
    };
    int32_t i = begin - static_cast<int32_t>(reinterpret_cast<uintptr_t>(row + begin) / 4 % 16);
    __m512 previous = row_vector(row, i - 16, nx);
    __m512 centre = row_vector(row, i, nx);
    // The first vector may start before `begin`; from the second on, the vectors are whole
    // until the one whose next reaches past the row.
    __m512 next = row_vector(row, i + 16, nx);
    one(previous, centre, next, i, lanes_between(begin - i, end - i));
    i += 16;
    previous = centre;
    centre = next;
    // Two vectors at a time, with one test of both for scaling: the loop is bound by the
    // vector ports, and the test is a fifth of their work.
    spread_fetch fetching(fetch, i + 48 <= nx ? (nx - 48 - i) / 32 + 1 : 0);
    for (; i + 48 <= nx; i += 32) {
        fetching.tick();
        next = _mm512_loadu_ps(row + i + 16);
        const __m512 after = _mm512_loadu_ps(row + i + 32);
        const __m512 sum = sum_avx512<has_above, has_below>(
            above, left_of(previous, centre), right_of(centre, next), below, i, 0xFFFF);
        const __m512 sum_next = sum_avx512<has_above, has_below>(
            above, left_of(centre, next), right_of(next, after), below, i + 16, 0xFFFF);
        if (!skip_plain || !_kortestz_mask16_u8(scaling_needed(sum, centre, 0xFFFF),
                                                scaling_needed(sum_next, next, 0xFFFF))) {
            _mm512_storeu_ps(out + i, selected_avx512(sum, centre, rate_v));
            _mm512_storeu_ps(out + i + 16, selected_avx512(sum_next, next, rate_v));
        } else {
            _mm512_storeu_ps(out + i, plain_avx512(sum, centre, rate_v));
            _mm512_storeu_ps(out + i + 16, plain_avx512(sum_next, next, rate_v));
        }
        previous = next;
        centre = after;
    }
    fetching.finish();
    for (; i < end; i += 16) {
        next = row_vector(row, i + 16, nx);
        one(previous, centre, next, i, lanes_between(0, end - i));
        previous = centre;
        centre = next;
    }
}

// Columns [1, nx - 1) of two adjacent rows, `first` and `second`, in one sweep: each is the
// other's neighbour, so a column's vectors of both rows serve as centres and as above and
// below, and the two rows cost four loads where one at a time they cost six. Otherwise as
// cells_avx512.
template <bool has_above, bool has_below, bool skip_plain>
INUNDRA_AVX512 void two_rows_avx512(const float* above, const float* first, const float* second,
                                    const float* below, float* first_out, float* second_out,
                                    int32_t nx, float rate, const lines_to_fetch& fetch) {
    const int32_t begin = 1, end = nx - 1;
    if (end <= begin) return fetch_all_now(fetch);
    const __m512 rate_v = _mm512_set1_ps(rate);
    // Sums in the rule's order: left, right, above, below.
    const auto both = [&](__m512 previous_0, __m512 centre_0, __m512 next_0, __m512 previous_1,
                          __m512 centre_1, __m512 next_1, int32_t i,
                          __mmask16 lanes) INUNDRA_AVX512_LAMBDA {
        __m512 sum_0 = _mm512_add_ps(left_of(previous_0, centre_0), right_of(centre_0, next_0));
        if constexpr (has_above)
            sum_0 = _mm512_add_ps(sum_0, _mm512_maskz_loadu_ps(lanes, lane_address(above, i)));
        sum_0 = _mm512_add_ps(sum_0, centre_1);
        __m512 sum_1 = _mm512_add_ps(left_of(previous_1, centre_1), right_of(centre_1, next_1));
        sum_1 = _mm512_add_ps(sum_1, centre_0);
        if constexpr (has_below)
            sum_1 = _mm512_add_ps(sum_1, _mm512_maskz_loadu_ps(lanes, lane_address(below, i)));
        if (!skip_plain || !_kortestz_mask16_u8(scaling_needed(sum_0, centre_0, lanes),
                                                scaling_needed(sum_1, centre_1, lanes))) {
            _mm512_mask_storeu_ps(lane_address(first_out, i), lanes,
                                  selected_avx512(sum_0, centre_0, rate_v));
            _mm512_mask_storeu_ps(lane_address(second_out, i), lanes,
                                  selected_avx512(sum_1, centre_1, rate_v));
        } else {
            _mm512_mask_storeu_ps(lane_address(first_out, i), lanes,
                                  plain_avx512(sum_0, centre_0, rate_v));
            _mm512_mask_storeu_ps(lane_address(second_out, i), lanes,
                                  plain_avx512(sum_1, centre_1, rate_v));
        }
    };
    int32_t i = begin - static_cast<int32_t>(reinterpret_cast<uintptr_t>(first + begin) / 4 % 16);
    __m512 previous_0 = row_vector(first, i - 16, nx), previous_1 = row_vector(second, i - 16, nx);
    __m512 centre_0 = row_vector(first, i, nx), centre_1 = row_vector(second, i, nx);
    __m512 next_0 = row_vector(first, i + 16, nx), next_1 = row_vector(second, i + 16, nx);
    both(previous_0, centre_0, next_0, previous_1, centre_1, next_1, i,
         lanes_between(begin - i, end - i));
    const auto advance = [&] {
        previous_0 = centre_0;
        centre_0 = next_0;
        previous_1 = centre_1;
        centre_1 = next_1;
    };
    advance();
    spread_fetch fetching(fetch, i + 32 <= nx ? (nx - 32 - i) / 16 + 1 : 0);
    for (i += 16; i + 32 <= nx; i += 16) {
        fetching.tick();
        next_0 = _mm512_loadu_ps(first + i + 16);
        next_1 = _mm512_loadu_ps(second + i + 16);
        both(previous_0, centre_0, next_0, previous_1, centre_1, next_1, i, 0xFFFF);
        advance();
    }
    fetching.finish();
    for (; i < end; i += 16) {
        next_0 = row_vector(first, i + 16, nx);
        next_1 = row_vector(second, i + 16, nx);
        both(previous_0, centre_0, next_0, previous_1, centre_1, next_1, i,
             lanes_between(0, end - i));
        advance();
    }
}

template <bool skip_plain>
__attribute__((target("avx512f,avx512vl,avx2,fma"))) void step_rows_avx512(
    const float* const* rows, float* const* outs, int32_t count, int32_t nx, float dt, float dx,
    const lines_to_fetch& fetch) {
    if (!rate_allows_scaling(dt, dx)) {
        fetch_all_now(fetch);
        for (int32_t k = 0; k < count; ++k)
            step_row_body(rows[k], rows[k + 1], rows[k + 2], outs[k], nx, dt, dx);
        return;
    }
    const float rate = dt * diffusion_coefficient;
    for (int32_t k = 0; k < count; ++k)
        end_columns(rows[k], rows[k + 1], rows[k + 2], outs[k], nx, rate);
    const float* above = rows[0];
    const float* below = rows[count + 1];
    if (count == 2) {
        const float *first = rows[1], *second = rows[2];
        if (above && below)
            two_rows_avx512<true, true, skip_plain>(above, first, second, below, outs[0], outs[1],
                                                    nx, rate, fetch);
        else if (above)
            two_rows_avx512<true, false, skip_plain>(above, first, second, below, outs[0], outs[1],
                                                     nx, rate, fetch);
        else if (below)
            two_rows_avx512<false, true, skip_plain>(above, first, second, below, outs[0], outs[1],
                                                     nx, rate, fetch);
        else
            two_rows_avx512<false, false, skip_plain>(above, first, second, below, outs[0], outs[1],
                                                      nx, rate, fetch);
        return;
    }
    const float* row = rows[1];
    float* out = outs[0];
    if (above && below)
        cells_avx512<true, true, skip_plain>(above, row, below, out, nx, rate, fetch);
    else if (above)
        cells_avx512<true, false, skip_plain>(above, row, below, out, nx, rate, fetch);
    else if (below)
        cells_avx512<false, true, skip_plain>(above, row, below, out, nx, rate, fetch);
    else
        cells_avx512<false, false, skip_plain>(above, row, below, out, nx, rate, fetch);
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

template <bool skip_plain>
__attribute__((target("avx2,fma"))) void step_rows_avx2(const float* const* rows,
                                                        float* const* outs, int32_t count,
                                                        int32_t nx, float dt, float dx,
                                                        const lines_to_fetch& fetch) {
    fetch_all_now(fetch);
    for (int32_t k = 0; k < count; ++k)
        step_row_avx2<skip_plain>(rows[k], rows[k + 1], rows[k + 2], outs[k], nx, dt, dx);
}
#endif

// Without hardware FMA, fmaf is the C library's exact (and slow) software version.
void step_rows_portable(const float* const* rows, float* const* outs, int32_t count, int32_t nx,
                        float dt, float dx, const lines_to_fetch& fetch) {
    fetch_all_now(fetch);
    for (int32_t k = 0; k < count; ++k)
        step_row_body(rows[k], rows[k + 1], rows[k + 2], outs[k], nx, dt, dx);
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
        table.variants[table.count++] = {"avx512", step_rows_avx512<true>};
        table.variants[table.count++] = {"avx512, every lane selected", step_rows_avx512<false>};
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        table.variants[table.count++] = {"avx2+fma", step_rows_avx2<true>};
        table.variants[table.count++] = {"avx2+fma, every lane selected", step_rows_avx2<false>};
    }
#endif
    table.variants[table.count++] = {"portable", step_rows_portable};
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
