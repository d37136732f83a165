// A float as the rule's value type (rule/cell_update.h): the operations the update asks of its
// values, one lane wide, for the CUDA kernel and the CPU's scalar code. The CPU's vector types
// give the same operations (backend/cpu/avx512_lanes.h, backend/cpu/avx2_lanes.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "numeric/float_bits.h"

#if defined(__CUDACC__)
#define INUNDRA_HOST_DEVICE __host__ __device__ __forceinline__
#else
#define INUNDRA_HOST_DEVICE inline
#endif

namespace inundra {

INUNDRA_HOST_DEVICE float fused_multiply_add(float a, float b, float c) { return fmaf(a, b, c); }

// The rule's clamp: below zero becomes +0.0; NaN, +inf and -0.0 pass unchanged.
INUNDRA_HOST_DEVICE float non_negative(float value) { return value < 0.0f ? 0.0f : value; }

// What the subnormal scaling adds, on the CPU alone. A lane mask is a bool; bit patterns are
// uint32_t (numeric/float_bits.h).
inline uint32_t max_unsigned(uint32_t a, uint32_t b) { return a > b ? a : b; }
inline bool less_unsigned(uint32_t a, uint32_t b) { return a < b; }
// A pattern read as a signed integer, converted; exact for the small ones it is used on.
inline float float_of_integer(uint32_t bits) {
    return static_cast<float>(static_cast<int32_t>(bits));
}
inline uint32_t add_where(bool lane, uint32_t a, uint32_t b) { return lane ? a + b : a; }
inline uint32_t subtract_where(bool lane, uint32_t a, uint32_t b) { return lane ? a - b : a; }
inline float select(bool lane, float if_set, float if_clear) { return lane ? if_set : if_clear; }
inline float zero_outside(bool lane, float value) { return lane ? value : 0.0f; }
inline bool any_lane(bool lane) { return lane; }

}  // namespace inundra
