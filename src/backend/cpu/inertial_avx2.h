// Eight floats of an AVX2 register as the inertial rule's value type: the operations that
// rule/inertial_face.h asks beyond those the diffusion rule's (avx2_lanes.h) give, and the
// face's arithmetic instantiated for them in namespace avx2. Only for x86-64 with GCC or Clang;
// the CPU backend checks the processor before using it.
#pragma once

#include "backend/cpu/avx2_lanes.h"
#include "rule/inertial_rule.h"

namespace inundra::avx2 {

INUNDRA_AVX2 floats operator*(floats a, floats b) { return _mm256_mul_ps(a.v, b.v); }
INUNDRA_AVX2 floats operator/(floats a, floats b) { return _mm256_div_ps(a.v, b.v); }
INUNDRA_AVX2 mask operator<=(floats a, floats b) {
    return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ))};
}
INUNDRA_AVX2 floats choose(mask which, floats if_set, floats if_clear) {
    return select(which, if_set, if_clear);
}
INUNDRA_AVX2 floats load(const float* from) { return _mm256_loadu_ps(from); }
INUNDRA_AVX2 void store(float* to, floats value) { _mm256_storeu_ps(to, value.v); }
// The lanes whose domain byte is set.
INUNDRA_AVX2 mask in_domain(const uint8_t* cells) {
    const __m256i in =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells)));
    return {
        _mm256_xor_si256(_mm256_cmpeq_epi32(in, _mm256_setzero_si256()), _mm256_set1_epi32(-1))};
}
// One bit per lane, lane 0 the lowest: those of the mask.
INUNDRA_AVX2 unsigned lane_bits(mask which) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(which.bits)));
}
// The largest of the eight; a maximum, so the same in whatever order it is taken.
INUNDRA_AVX2 float largest_lane(floats x) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, x.v);
    float most = lanes[0];
    for (const float lane : lanes) most = most < lane ? lane : most;
    return most;
}

// The lanes whose two domain bytes are both set.
INUNDRA_AVX2 mask both_in_domain(const uint8_t* a, const uint8_t* b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i in_a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    const __m256i in_b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m256i out =
        _mm256_or_si256(_mm256_cmpeq_epi32(in_a, zero), _mm256_cmpeq_epi32(in_b, zero));
    return {_mm256_xor_si256(out, _mm256_set1_epi32(-1))};
}

#define INUNDRA_LANES_FUNCTION INUNDRA_AVX2
#include "rule/inertial_face.h"
#undef INUNDRA_LANES_FUNCTION

// Eight faces between cells a and b = a + cell_stride (indices of the first lane's), as
// interior_face_discharge computes each: q and its neighbours face_stride away in `q`.
INUNDRA_AVX2 floats interior_faces(const inertial_fields& f, const float* q, int64_t face_stride,
                                   int64_t b, int64_t cell_stride,
                                   const inertial_step_constants& step) {
    const int64_t a = b - cell_stride;
    const floats z_a = load(f.z + a), z_b = load(f.z + b);
    const floats eta_a = z_a + load(f.h + a), eta_b = z_b + load(f.h + b);
    const floats n_squared = floats(0.5f) * (load(f.n_squared + a) + load(f.n_squared + b));
    const floats discharge =
        avx2::face_discharge_of(load(q), load(q - face_stride), load(q + face_stride), eta_a, eta_b,
                                z_a, z_b, n_squared, step);
    return zero_outside(both_in_domain(f.domain + a, f.domain + b), discharge);
}

}  // namespace inundra::avx2
