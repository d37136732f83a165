// What the row kernels (row_kernels.cpp) keep of the depths they make for the flood maps, one
// cell, eight or sixteen at a time, into a row_keeping's rows: compares, selects and stores
// alone, so every instruction set keeps the same bits as record_cell (record/record_cell.h) on
// the same depths, once record/pass_maps.h has folded them in.
#pragma once

#include <cstdint>

#include "backend/cpu/row_kernels.h"
#include "record/widest_lanes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace inundra {

// A row rose where no depth fell below its `before` (the kernels' part: depths are finite and
// +0.0 or more, rule/diffusion_rule.h, so that after - before is below zero just there) and no
// wet depth stayed at it (wet_depth_stayed, once a kernel tells of a wet depth). Through steps
// that all rose, the last depth is the maximum, and the last step the first that reached it
// wherever the maximum is wet; the step of a maximum counts nowhere else (record/step_record.h),
// as every wet depth lies above the dry ones.

// One row's part of a row_keeping, as a kernel holds it while it walks the row.
struct kept_row {
    float* maxima;
    int32_t* steps;
    int32_t step;
    float threshold;
    bool wet = false;
    bool fell = false;

    kept_row(const row_keeping& keeping, int32_t k)
        : maxima(keeping.maxima[k]),
          steps(keeping.maxima_steps[k]),
          step(keeping.step),
          threshold(keeping.threshold) {}
};

// Columns [begin, end) of a row made by scalar code, whose depths went from `before` to `after`.
template <keep_mode mode>
inline void keep_cells(kept_row& row, const float* after, const float* before, int32_t begin,
                       int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
        if constexpr (mode == keep_mode::none) return;
        if constexpr (mode == keep_mode::later) {
            if (after[i] > row.maxima[i]) {
                row.maxima[i] = after[i];
                row.steps[i] = row.step;
            }
        }
        if constexpr (mode == keep_mode::rising) {
            row.fell |= !(after[i] >= before[i]);
        } else {
            row.wet |= before[i] > row.threshold;
        }
        row.wet |= after[i] > row.threshold;
    }
}

// What a row that holds a wet cell shows on either side of a step: a wet depth of `after` not
// above its `before`, and a cell wet on one side alone (above `threshold_before` before).
struct wet_row {
    bool stayed, crossed;
};

// For run_on_widest_lanes (record/widest_lanes.h).
struct wet_row_loop {
    static INUNDRA_INLINED void run(const float* __restrict after, const float* __restrict before,
                                    float threshold, float threshold_before, int32_t nx,
                                    wet_row& seen) {
        int32_t stayed = 0, crossed = 0;
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t wet = after[i] > threshold ? 1 : 0;
            stayed |= wet & (after[i] > before[i] ? 0 : 1);
            crossed |= wet ^ (before[i] > threshold_before ? 1 : 0);
        }
        seen = {stayed != 0, crossed != 0};
    }
};

// Turns a row whose cells rose at every step so far (keep_mode::rising) into one kept in its
// maxima (keep_mode::later): `before` are its maxima, reached at step `step` - 1; then, where
// `after` is given, step `step` takes it on.
struct maxima_from_loop {
    static INUNDRA_INLINED void run(float* __restrict maxima, int32_t* __restrict steps,
                                    const float* __restrict before, const float* __restrict after,
                                    int32_t step, int32_t nx) {
        for (int32_t i = 0; i < nx; ++i) {
            const bool higher = after[i] > before[i];
            maxima[i] = higher ? after[i] : before[i];
            steps[i] = higher ? step : step - 1;
        }
    }
};

inline void keep_maxima_from(const kept_row& row, const float* before, const float* after,
                             int32_t nx) {
    // Without `after`, `before` against itself: never higher.
    run_on_widest_lanes<maxima_from_loop>(row.maxima, row.steps, before,
                                          after != nullptr ? after : before, row.step, nx);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define INUNDRA_KEPT_AVX512 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline
#define INUNDRA_KEPT_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// Sixteen columns from `at` on, in `lanes` alone: a vector at a row's ends reaches past it, and
// its address is formed without pointer arithmetic for that reason (row_kernels.cpp). A kernel
// walks a row with its own copy, which stays in registers: the stores it makes could alias the
// original. (The masked forms of max: the plain ones trip a false uninitialised-value warning
// in GCC 12. vmaxps gives its second operand where either is NaN.)
template <keep_mode mode>
struct kept_row_avx512 {
    float* maxima;
    int32_t* steps;
    __m512i step;
    __m512 threshold;
    __m512 deepest;
    __m512 least_rise;  // of after - before: below zero where a depth fell

    INUNDRA_KEPT_AVX512 explicit kept_row_avx512(const kept_row& kept)
        : maxima(kept.maxima),
          steps(kept.steps),
          step(_mm512_set1_epi32(kept.step)),
          threshold(_mm512_set1_ps(kept.threshold)),
          deepest(_mm512_setzero_ps()),
          least_rise(_mm512_setzero_ps()) {}

    INUNDRA_KEPT_AVX512 void lanes(__m512 after, __m512 before, int32_t at, __mmask16 lanes) {
        if constexpr (mode == keep_mode::none) return;
        if constexpr (mode == keep_mode::later) {
            const auto address = [at](auto* p) {
                return reinterpret_cast<decltype(p)>(
                    reinterpret_cast<uintptr_t>(p) +
                    static_cast<uintptr_t>(static_cast<intptr_t>(at) * intptr_t{4}));
            };
            float* at_maxima = address(maxima);
            const __mmask16 higher = _mm512_mask_cmp_ps_mask(
                lanes, after, _mm512_maskz_loadu_ps(lanes, at_maxima), _CMP_GT_OQ);
            _mm512_mask_storeu_ps(at_maxima, higher, after);
            _mm512_mask_storeu_epi32(address(steps), higher, step);
        }
        if constexpr (mode == keep_mode::rising) {
            least_rise = _mm512_mask_min_ps(least_rise, lanes,
                                            _mm512_maskz_sub_ps(lanes, after, before), least_rise);
        } else {
            deepest = _mm512_mask_max_ps(deepest, lanes, before, deepest);
        }
        deepest = _mm512_mask_max_ps(deepest, lanes, after, deepest);
    }

    INUNDRA_KEPT_AVX512 bool any_wet() const {
        return _mm512_cmp_ps_mask(deepest, threshold, _CMP_GT_OQ) != 0;
    }
    INUNDRA_KEPT_AVX512 bool any_fell() const {
        return _mm512_cmp_ps_mask(least_rise, _mm512_setzero_ps(), _CMP_LT_OQ) != 0;
    }
};

// Eight whole columns from `at` on. Kept twice, a column keeps the same: the kernels may make
// the last eight of a row again. As for kept_row_avx512, a kernel walks a row with its own copy.
template <keep_mode mode>
struct kept_row_avx2 {
    float* maxima;
    int32_t* steps;
    __m256i step;
    __m256 threshold;
    __m256 deepest, least_rise;

    INUNDRA_KEPT_AVX2 explicit kept_row_avx2(const kept_row& kept)
        : maxima(kept.maxima),
          steps(kept.steps),
          step(_mm256_set1_epi32(kept.step)),
          threshold(_mm256_set1_ps(kept.threshold)),
          deepest(_mm256_setzero_ps()),
          least_rise(_mm256_setzero_ps()) {}

    INUNDRA_KEPT_AVX2 void lanes(__m256 after, __m256 before, int32_t at) {
        if constexpr (mode == keep_mode::none) return;
        if constexpr (mode == keep_mode::later) {
            float* at_maxima = maxima + at;
            __m256i* at_steps = reinterpret_cast<__m256i*>(steps + at);
            const __m256 most = _mm256_loadu_ps(at_maxima);
            const __m256 higher = _mm256_cmp_ps(after, most, _CMP_GT_OQ);
            _mm256_storeu_ps(at_maxima, _mm256_blendv_ps(most, after, higher));
            _mm256_storeu_si256(at_steps, _mm256_blendv_epi8(_mm256_loadu_si256(at_steps), step,
                                                             _mm256_castps_si256(higher)));
        }
        if constexpr (mode == keep_mode::rising) {
            least_rise = _mm256_min_ps(_mm256_sub_ps(after, before), least_rise);
        } else {
            deepest = _mm256_max_ps(before, deepest);
        }
        deepest = _mm256_max_ps(after, deepest);
    }

    INUNDRA_KEPT_AVX2 bool any_wet() const {
        return _mm256_movemask_ps(_mm256_cmp_ps(deepest, threshold, _CMP_GT_OQ)) != 0;
    }
    INUNDRA_KEPT_AVX2 bool any_fell() const {
        return _mm256_movemask_ps(_mm256_cmp_ps(least_rise, _mm256_setzero_ps(), _CMP_LT_OQ)) != 0;
    }
};
// The plain kernels keep nothing, and hold nothing for it: not a register, nor a store.
template <>
struct kept_row_avx512<keep_mode::none> {
    INUNDRA_KEPT_AVX512 void lanes(__m512, __m512, int32_t, __mmask16) {}
};
template <>
struct kept_row_avx2<keep_mode::none> {
    explicit kept_row_avx2(const kept_row&) {}
    INUNDRA_KEPT_AVX2 void lanes(__m256, __m256, int32_t) {}
};
#endif

}  // namespace inundra
