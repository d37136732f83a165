// Diffusion steps without subnormal arithmetic, for the same bits. Multiplies and FMAs on
// subnormal numbers take a microcode path about fifty times slower, and the outer ring of every
// wet region is subnormal. Cells whose sum and centre are both non-negative and below 2^-96
// are computed on their values scaled by 2^149, where every multiple of 2^-149 is an integer
// and nothing is subnormal; a result below 2^23 there is rounded to an integer by one FMA onto
// 2^24, the rounding the unscaled FMA does at the subnormal quantum. scaled_cell is the
// argument in scalar form; the vector forms are in row_kernels.cpp.
// Any cell may take either path and get the rule's bits; the plain one is the rule itself.
// Cells of which one value reaches 2^-96 take it: with a run's rate of 0.01 their result is at
// least 0.01 x 0.96 x 2^-96, far above the subnormals, and the scaled path costs about twice
// as much.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "rule/diffusion_rule.h"
#include "numeric/float_bits.h"

namespace inundra {

// Sum and centre take the scaled path when both their bit patterns are below this, which
// means both are in [+0, 2^-96): scaled by 2^149 they stay below 2^53, so -4c and the FMAs
// cannot overflow (any bound up to 2^-24 would keep them below 2^125).
constexpr uint32_t scaled_below_bits = 31u << 23;
// Added to a normal float's bits, multiplies it by 2^149.
constexpr uint32_t scale_exponent_bits = 149u << 23;
// Bit patterns below this are subnormal: the pattern is the value in units of 2^-149.
constexpr uint32_t smallest_normal_bits = 1u << 23;
// 2^24 - n for an integer n in [0, 2^23] has bits 0x4B800000 - n.
constexpr uint32_t two_pow_24_bits = 0x4B800000u;

// The scaled path needs 2^24 - c' exact whenever the result is subnormal; with a rate of at
// most 1/8 that result is at least c' / 2, so c' < 2^24. Other steps use the plain rule.
inline bool rate_allows_scaling(float dt, float dx) {
    const float rate = dt * diffusion_coefficient;
    return dx * dx == 1.0f && rate >= 0.0f && rate <= 0.125f;
}

// x * 2^149 for a bit pattern below scaled_below_bits; exact, and never a float operation
// on a subnormal.
inline float scaled_up(uint32_t bits) {
    return bits < smallest_normal_bits ? static_cast<float>(static_cast<int32_t>(bits))
                                       : float_from_bits(bits + scale_exponent_bits);
}

// diffused_depth<false>(centre, sum, dt, 1) with rate = dt * diffusion_coefficient, for a
// rate that rate_allows_scaling accepts.
inline float scaled_cell(float centre, float sum, float rate) {
    const uint32_t centre_bits = bits_of(centre), sum_bits = bits_of(sum);
    if (centre_bits >= scaled_below_bits || sum_bits >= scaled_below_bits) {
        const float next = std::fma(rate, std::fma(centre, -4.0f, sum), centre);
        return next < 0.0f ? 0.0f : next;
    }
    const float c = scaled_up(centre_bits), s = scaled_up(sum_bits);
    const float numerator = std::fma(c, -4.0f, s);  // exact scaling of the unscaled one
    const float next = std::fma(rate, numerator, c);
    if (next >= 0x1p23f) return float_from_bits(bits_of(next) - scale_exponent_bits);
    // The unscaled result is subnormal: round 2^24 - (exact next) on the integer grid of
    // [2^23, 2^24] instead. 2^24 is even, so the tie goes the same way as for next itself.
    const float mirrored = std::fma(-rate, numerator, 0x1p24f - c);
    return float_from_bits(two_pow_24_bits - bits_of(mirrored));
}

}  // namespace inundra
