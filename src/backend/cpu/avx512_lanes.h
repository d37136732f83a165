// Sixteen floats of an AVX-512 register as the rule's value type: the operations that
// rule/cell_update.h asks of its values (see rule/scalar_lanes.h for a float's), each one or two
// instructions, and the update itself instantiated in namespace avx512 for these instructions.
// Only for x86-64 with GCC or Clang; the row kernels check the processor before using it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "rule/diffusion_rule.h"

#define INUNDRA_AVX512 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline

namespace inundra::avx512 {

// A lane mask.
struct mask {
    __mmask16 bits;
};

// Sixteen bit patterns.
struct patterns {
    __m512i v;
    INUNDRA_AVX512 explicit patterns(uint32_t value) : v(_mm512_set1_epi32(value)) {}
    INUNDRA_AVX512 patterns(__m512i value) : v(value) {}
};

// Sixteen floats.
struct floats {
    __m512 v;
    INUNDRA_AVX512 explicit floats(float value) : v(_mm512_set1_ps(value)) {}
    INUNDRA_AVX512 floats(__m512 value) : v(value) {}
};

INUNDRA_AVX512 mask operator&(mask a, mask b) { return {static_cast<__mmask16>(a.bits & b.bits)}; }
INUNDRA_AVX512 mask operator|(mask a, mask b) { return {static_cast<__mmask16>(a.bits | b.bits)}; }
INUNDRA_AVX512 bool any_lane(mask a) { return a.bits != 0; }

INUNDRA_AVX512 floats operator+(floats a, floats b) { return _mm512_add_ps(a.v, b.v); }
INUNDRA_AVX512 floats operator-(floats a, floats b) { return _mm512_sub_ps(a.v, b.v); }
INUNDRA_AVX512 mask operator<(floats a, floats b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)};
}
INUNDRA_AVX512 floats fused_multiply_add(floats a, floats b, floats c) {
    return _mm512_fmadd_ps(a.v, b.v, c.v);
}
// max(+0.0, x) is the rule's clamp: it returns its second operand where either is NaN and where
// both are zeros. (The masked form: the plain one trips a false uninitialised-value warning in
// GCC 12.)
INUNDRA_AVX512 floats non_negative(floats x) {
    const __m512 zero = _mm512_setzero_ps();
    return _mm512_mask_max_ps(zero, 0xFFFF, zero, x.v);
}
INUNDRA_AVX512 floats select(mask which, floats if_set, floats if_clear) {
    return _mm512_mask_mov_ps(if_clear.v, which.bits, if_set.v);
}
INUNDRA_AVX512 floats zero_outside(mask which, floats x) {
    return _mm512_maskz_mov_ps(which.bits, x.v);
}

INUNDRA_AVX512 patterns bits_of(floats x) { return _mm512_castps_si512(x.v); }
INUNDRA_AVX512 floats float_from_bits(patterns x) { return _mm512_castsi512_ps(x.v); }
// (The masked form, as in non_negative.)
INUNDRA_AVX512 floats float_of_integer(patterns x) { return _mm512_maskz_cvtepi32_ps(0xFFFF, x.v); }
INUNDRA_AVX512 patterns operator+(patterns a, patterns b) { return _mm512_add_epi32(a.v, b.v); }
INUNDRA_AVX512 patterns operator-(patterns a, patterns b) { return _mm512_sub_epi32(a.v, b.v); }
INUNDRA_AVX512 patterns add_where(mask which, patterns a, patterns b) {
    return _mm512_mask_add_epi32(a.v, which.bits, a.v, b.v);
}
INUNDRA_AVX512 patterns subtract_where(mask which, patterns a, patterns b) {
    return _mm512_mask_sub_epi32(a.v, which.bits, a.v, b.v);
}
// (The masked form, as in non_negative.)
INUNDRA_AVX512 patterns max_unsigned(patterns a, patterns b) {
    return _mm512_mask_max_epu32(a.v, 0xFFFF, a.v, b.v);
}
INUNDRA_AVX512 mask less_unsigned(patterns a, patterns b) {
    return {_mm512_cmplt_epu32_mask(a.v, b.v)};
}

#define INUNDRA_LANES_FUNCTION INUNDRA_AVX512
#include "rule/cell_update.h"
#undef INUNDRA_LANES_FUNCTION

}  // namespace inundra::avx512
