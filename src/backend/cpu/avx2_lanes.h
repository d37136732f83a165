// Eight floats of an AVX2 register as the rule's value type: the operations that
// rule/cell_update.h asks of its values (see rule/scalar_lanes.h for a float's), and the update
// itself instantiated in namespace avx2 for these instructions (AVX2 and FMA). Only for x86-64
// with GCC or Clang; the row kernels check the processor before using it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "rule/diffusion_rule.h"

#define INUNDRA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

namespace inundra::avx2 {

// A lane mask: all ones in the lanes set, zeros in the others.
struct mask {
    __m256i bits;
};

// Eight bit patterns.
struct patterns {
    __m256i v;
    INUNDRA_AVX2 explicit patterns(uint32_t value)
        : v(_mm256_set1_epi32(static_cast<int>(value))) {}
    INUNDRA_AVX2 patterns(__m256i value) : v(value) {}
};

// Eight floats.
struct floats {
    __m256 v;
    INUNDRA_AVX2 explicit floats(float value) : v(_mm256_set1_ps(value)) {}
    INUNDRA_AVX2 floats(__m256 value) : v(value) {}
};

INUNDRA_AVX2 mask operator&(mask a, mask b) { return {_mm256_and_si256(a.bits, b.bits)}; }
INUNDRA_AVX2 bool any_lane(mask a) { return !_mm256_testz_si256(a.bits, a.bits); }

INUNDRA_AVX2 floats operator+(floats a, floats b) { return _mm256_add_ps(a.v, b.v); }
INUNDRA_AVX2 floats operator-(floats a, floats b) { return _mm256_sub_ps(a.v, b.v); }
INUNDRA_AVX2 mask operator<(floats a, floats b) {
    return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ))};
}
INUNDRA_AVX2 floats fused_multiply_add(floats a, floats b, floats c) {
    return _mm256_fmadd_ps(a.v, b.v, c.v);
}
// max(+0.0, x) is the rule's clamp: it returns its second operand where either is NaN and where
// both are zeros.
INUNDRA_AVX2 floats non_negative(floats x) { return _mm256_max_ps(_mm256_setzero_ps(), x.v); }
INUNDRA_AVX2 floats select(mask which, floats if_set, floats if_clear) {
    return _mm256_blendv_ps(if_clear.v, if_set.v, _mm256_castsi256_ps(which.bits));
}
INUNDRA_AVX2 floats zero_outside(mask which, floats x) {
    return _mm256_and_ps(_mm256_castsi256_ps(which.bits), x.v);
}

INUNDRA_AVX2 patterns bits_of(floats x) { return _mm256_castps_si256(x.v); }
INUNDRA_AVX2 floats float_from_bits(patterns x) { return _mm256_castsi256_ps(x.v); }
INUNDRA_AVX2 floats float_of_integer(patterns x) { return _mm256_cvtepi32_ps(x.v); }
INUNDRA_AVX2 patterns operator+(patterns a, patterns b) { return _mm256_add_epi32(a.v, b.v); }
INUNDRA_AVX2 patterns operator-(patterns a, patterns b) { return _mm256_sub_epi32(a.v, b.v); }
INUNDRA_AVX2 patterns add_where(mask which, patterns a, patterns b) {
    return _mm256_blendv_epi8(a.v, _mm256_add_epi32(a.v, b.v), which.bits);
}
INUNDRA_AVX2 patterns subtract_where(mask which, patterns a, patterns b) {
    return _mm256_blendv_epi8(a.v, _mm256_sub_epi32(a.v, b.v), which.bits);
}
INUNDRA_AVX2 patterns max_unsigned(patterns a, patterns b) { return _mm256_max_epu32(a.v, b.v); }
// AVX2 has no unsigned compare: a < b for b >= 1 is min(a, b - 1) == a.
INUNDRA_AVX2 mask less_unsigned(patterns a, patterns b) {
    return {_mm256_cmpeq_epi32(_mm256_min_epu32(a.v, (b - patterns(1)).v), a.v)};
}

#define INUNDRA_LANES_FUNCTION INUNDRA_AVX2
#include "rule/cell_update.h"
#undef INUNDRA_LANES_FUNCTION

}  // namespace inundra::avx2
