// A float's bit pattern and back, for code that works on the patterns: the number formatter,
// the wet-region search (+0.0 and -0.0 differ there), the rule's subnormal scaling and the tests.
#pragma once

#include <cstdint>
#include <cstring>

namespace inundra {

inline uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float float_from_bits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace inundra
