// What the row kernels (row_kernels.cpp) keep of the depths they make for the flood maps, one
// cell, eight or sixteen at a time, into a row_keeping's rows: compares, selects and stores
// alone, so every instruction set keeps the same bits as record_cell (record/record_cell.h) on
// the same depths, once record/pass_maps.h has folded them in.
#pragma once

#include <cstdint>

#include "backend/cpu/row_kernels.h"
#include "record/widest_lanes.h"
#include "rule/diffusion_rule.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace inundra {

// A row rose where no depth fell below its `before` and no wet depth stayed at it (what the
// kernels tell as `fell` and `stayed`). Through steps that all rose, the last depth is the
// maximum, and the last step the first that reached it wherever the maximum is wet; the step of
// a maximum counts nowhere else (record/step_record.h), as every wet depth lies above the dry
// ones.

// One row's part of a row_keeping, as a kernel holds it while it walks the row.
struct kept_row {
    float* maxima = nullptr;
    int32_t* steps = nullptr;
    int32_t step = 0;
    float threshold = 0.0f;
    float threshold_before = 0.0f;
    bool wet = false;
    bool crossed = false;
    bool fell = false;
    bool stayed = false;

    kept_row() = default;
    kept_row(const row_keeping& keeping, int32_t k)
        : maxima(keeping.maxima[k]),
          steps(keeping.maxima_steps[k]),
          step(keeping.step),
          threshold(keeping.threshold),
          threshold_before(keeping.threshold_before) {}
};

// Columns [begin, end) of a row made by scalar code, whose depths went from `before` to `after`:
// all that row_keeping tells, exactly.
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
        // Bitwise, so that a kernel's end columns take no branch.
        const bool wet = after[i] > row.threshold;
        row.wet |= wet;
        row.crossed |= wet != (before[i] > row.threshold_before);
        if constexpr (mode == keep_mode::rising) {
            row.fell |= !(after[i] >= before[i]);
            row.stayed |= wet & !(after[i] > before[i]);
        }
    }
}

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
// original. What it tells it keeps in lane masks, each added to by one compare where it can:
// the kernels are bound by their vector work. With dry rows known, a wet cell is one that
// crossed, and `stayed` is told wherever one is; with dry rows around, no cell can be wet after
// the step (rule/diffusion_rule.h), so none is looked for.
static_assert(never_above_its_neighbourhood, "rows with dry rows around need not stay dry");
template <keep_mode mode, wetness known = wetness::any>
struct kept_row_avx512 {
    float* maxima;
    int32_t* steps;
    int32_t step_value;
    __m512i step;
    __m512 threshold, threshold_before;
    __mmask16 rose = 0xFFFF;  // lanes whose depths never fell
    __mmask16 dry = 0xFFFF;   // with dry rows known: lanes never wet
    __mmask16 wet = 0, crossed = 0, stayed = 0;

    INUNDRA_KEPT_AVX512 explicit kept_row_avx512(const kept_row& kept)
        : maxima(kept.maxima),
          steps(kept.steps),
          step_value(kept.step),
          step(_mm512_set1_epi32(kept.step)),
          threshold(_mm512_set1_ps(kept.threshold)),
          threshold_before(_mm512_set1_ps(kept.threshold_before)) {}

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
        tell(after, before, lanes);
    }

    // Columns 0 and nx - 1, which the kernels make one at a time, as two lanes of one vector.
    INUNDRA_KEPT_AVX512 void end_columns(const float* after, const float* before, int32_t nx) {
        if constexpr (mode == keep_mode::none) return;
        if constexpr (mode == keep_mode::later) {
            for (const int32_t i : {0, nx - 1}) {
                if (after[i] > maxima[i]) {
                    maxima[i] = after[i];
                    steps[i] = step_value;
                }
            }
        }
        tell(_mm512_zextps128_ps512(_mm_setr_ps(after[0], after[nx - 1], 0.0f, 0.0f)),
             _mm512_zextps128_ps512(_mm_setr_ps(before[0], before[nx - 1], 0.0f, 0.0f)), 0x3);
    }

    // What row_keeping tells of the lanes: a column told twice tells the same.
    INUNDRA_KEPT_AVX512 void tell(__m512 after, __m512 before, __mmask16 lanes) {
        // Lanes outside `lanes` keep what they held (for the whole vectors there are none).
        const __mmask16 outside = static_cast<__mmask16>(~lanes);
        if constexpr (mode == keep_mode::rising)
            rose = _mm512_mask_cmp_ps_mask(rose, after, before, _CMP_GE_OQ) | (rose & outside);
        if constexpr (known == wetness::dry_around) {
        } else if constexpr (known == wetness::dry_rows) {
            dry = _mm512_mask_cmp_ps_mask(dry, after, threshold, _CMP_NGT_UQ) | (dry & outside);
        } else {
            const __mmask16 wet_now = _mm512_mask_cmp_ps_mask(lanes, after, threshold, _CMP_GT_OQ);
            wet |= wet_now;
            crossed |=
                wet_now ^ _mm512_mask_cmp_ps_mask(lanes, before, threshold_before, _CMP_GT_OQ);
            if constexpr (mode == keep_mode::rising)
                stayed |= _mm512_mask_cmp_ps_mask(wet_now, after, before, _CMP_NGT_UQ);
        }
    }

    static constexpr bool exact = known == wetness::any;
    INUNDRA_KEPT_AVX512 bool any_wet() const { return exact ? wet != 0 : dry != 0xFFFF; }
    INUNDRA_KEPT_AVX512 bool any_crossed() const { return exact ? crossed != 0 : any_wet(); }
    INUNDRA_KEPT_AVX512 bool any_stayed() const { return exact ? stayed != 0 : any_wet(); }
    INUNDRA_KEPT_AVX512 bool any_fell() const { return rose != 0xFFFF; }
};

// Eight whole columns from `at` on, all that row_keeping tells, exactly. Kept twice, a column
// keeps the same: the kernels may make the last eight of a row again. As for kept_row_avx512, a
// kernel walks a row with its own copy.
template <keep_mode mode>
struct kept_row_avx2 {
    float* maxima;
    int32_t* steps;
    __m256i step;
    __m256 threshold, threshold_before;
    __m256 wet, crossed, fell, stayed;  // all bits set in the lanes where so

    INUNDRA_KEPT_AVX2 explicit kept_row_avx2(const kept_row& kept)
        : maxima(kept.maxima),
          steps(kept.steps),
          step(_mm256_set1_epi32(kept.step)),
          threshold(_mm256_set1_ps(kept.threshold)),
          threshold_before(_mm256_set1_ps(kept.threshold_before)),
          wet(_mm256_setzero_ps()),
          crossed(_mm256_setzero_ps()),
          fell(_mm256_setzero_ps()),
          stayed(_mm256_setzero_ps()) {}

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
        const __m256 wet_now = _mm256_cmp_ps(after, threshold, _CMP_GT_OQ);
        wet = _mm256_or_ps(wet, wet_now);
        crossed = _mm256_or_ps(
            crossed, _mm256_xor_ps(wet_now, _mm256_cmp_ps(before, threshold_before, _CMP_GT_OQ)));
        if constexpr (mode == keep_mode::rising) {
            fell = _mm256_or_ps(fell, _mm256_cmp_ps(after, before, _CMP_NGE_UQ));
            stayed = _mm256_or_ps(
                stayed, _mm256_and_ps(wet_now, _mm256_cmp_ps(after, before, _CMP_NGT_UQ)));
        }
    }

    INUNDRA_KEPT_AVX2 bool any_wet() const { return _mm256_movemask_ps(wet) != 0; }
    INUNDRA_KEPT_AVX2 bool any_crossed() const { return _mm256_movemask_ps(crossed) != 0; }
    INUNDRA_KEPT_AVX2 bool any_fell() const { return _mm256_movemask_ps(fell) != 0; }
    INUNDRA_KEPT_AVX2 bool any_stayed() const { return _mm256_movemask_ps(stayed) != 0; }
};
// The plain kernels keep nothing, and hold nothing for it: not a register, nor a store.
template <>
struct kept_row_avx512<keep_mode::none, wetness::any> {
    INUNDRA_KEPT_AVX512 void lanes(__m512, __m512, int32_t, __mmask16) {}
};
template <>
struct kept_row_avx2<keep_mode::none> {
    explicit kept_row_avx2(const kept_row&) {}
    INUNDRA_KEPT_AVX2 void lanes(__m256, __m256, int32_t) {}
};
#endif

}  // namespace inundra
