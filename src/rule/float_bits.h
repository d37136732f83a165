// A float's bit pattern and back: the exact arguments about the rule work on the patterns
// (a non-negative subnormal's pattern is its count of 2^-149), and so do the tests.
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
