#include "grid/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "test_files.h"

namespace inundra {
namespace {

using testing::float_from_bits;

std::string formatted(float value) {
    char text[max_formatted_value_length];
    return std::string(text, format_grid_value(text, value));
}

std::string printf_g(float value) {
    // glibc writes a NaN's sign, and so do the grid files on every platform; MinGW's printf
    // does not.
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

TEST(NumberFormat, GeneralNotationAtSixDigits) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {10.0f, "10"},
        {2.5f, "2.5"},
        {0.001f, "0.001"},
        {3.14159265f, "3.14159"},
        {1234567.8f, "1.23457e+06"},
        {0.00001f, "1e-05"},
        {-0.5f, "-0.5"},
        {9.6000004f, "9.6"},
        {0.099999994f, "0.1"},
        {999999.5f, "1e+06"},
        {100000.0f, "100000"},
        {0.0001f, "0.0001"},
        {-9999.0f, "-9999"},
        {1e38f, "1e+38"},
        {1.4e-45f, "1.4013e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        // Exact ties at the seventh digit go to the even neighbour, below 10^6 where the
        // scaling power is exact ...
        {100000.5f, "100000"},
        {100001.5f, "100002"},
        {999998.5f, "999998"},
        {1.015625f, "1.01562"},
        {1.046875f, "1.04688"},
        {0.0009765625f, "0.000976562"},
        // ... and above it, where the power is rounded up and a tie is told by its slack.
        {1000005.0f, "1e+06"},
        {1000015.0f, "1.00002e+06"},
        {10000050.0f, "1e+07"},
        {10000150.0f, "1.00002e+07"},
        // The floats above 10^6 that come nearest a tie without meeting one (2^-30.7, 2^-29.3
        // and 2^-27.2 of a unit away), found by exact modular arithmetic.
        {float_from_bits(0x6EE5CA5B), "3.55584e+28"},
        {float_from_bits(0x77D09555), "8.46115e+33"},
        {float_from_bits(0x78FE8434), "4.12976e+34"},
        // Decade edges: the next decade starts inside a binade, and rounding can carry into it.
        {999999.4375f, "999999"},
        {9.99999905f, "10"},
        {9.99999463e-05f, "9.99999e-05"},
        {8.0f, "8"},
        {16777215.0f, "1.67772e+07"},
        {1e6f, "1e+06"},
        {1e10f, "1e+10"},
        // Every layout, at its widest.
        {123456.0f, "123456"},
        {-0.000123456f, "-0.000123456"},
        {1.23456e-05f, "1.23456e-05"},
        {-1.17549435e-38f, "-1.17549e-38"},
        // Smallest and largest normals, and subnormals, whose significands are shifted up.
        {float_from_bits(0x00800000), "1.17549e-38"},
        {float_from_bits(0x7F7FFFFF), "3.40282e+38"},
        {float_from_bits(0x007FFFFF), "1.17549e-38"},
        {float_from_bits(0x00400000), "5.87747e-39"},
        {float_from_bits(0x00000003), "4.2039e-45"},
        {float_from_bits(0x80000001), "-1.4013e-45"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.value), c.text) << c.text;
}

TEST(NumberFormat, WritesNothingPastItsRoom) {
    std::mt19937 random(777);
    std::uniform_int_distribution<uint32_t> any_bits;
    for (int n = 0; n < 100'000; ++n) {
        // Random patterns, and the longest texts of every layout.
        const float value = n % 4 == 0   ? float_from_bits(any_bits(random))
                            : n % 4 == 1 ? -0.000123456f
                            : n % 4 == 2 ? -1.23456e-05f
                                         : -123456.0f;
        char text[max_formatted_value_length + 8];
        std::memset(text, '#', sizeof text);
        const char* end = format_grid_value(text, value);
        ASSERT_LE(end - text, 12);
        for (std::size_t k = max_formatted_value_length; k < sizeof text; ++k)
            ASSERT_EQ(text[k], '#') << std::hexfloat << value;
    }
}

TEST(NumberFormat, SameBytesAsPrintfOnAwkwardAndRandomValues) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<uint32_t> any_bits;
    for (int n = 0; n < 1'000'000; ++n) {
        float value = float_from_bits(any_bits(random));
        ASSERT_EQ(formatted(value), printf_g(value)) << std::hexfloat << value;
    }
    // Around every power of ten and the rounding ties just below it.
    for (int exponent = -45; exponent <= 38; ++exponent) {
        float value = std::pow(10.0f, static_cast<float>(exponent));
        for (int step = -64; step <= 64; ++step) {
            float near = value;
            for (int k = 0; k < std::abs(step); ++k)
                near = std::nextafter(near, step < 0 ? 0.0f : INFINITY);
            ASSERT_EQ(formatted(near), printf_g(near)) << std::hexfloat << near;
            ASSERT_EQ(formatted(-near), printf_g(-near)) << std::hexfloat << near;
        }
    }
    // A stride through all bit patterns (tests/long checks every one).
    for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 1021) {
        float value = float_from_bits(static_cast<uint32_t>(bits));
        ASSERT_EQ(formatted(value), printf_g(value)) << std::hexfloat << value;
    }
    for (float value :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(formatted(value), printf_g(value));
}

}  // namespace
}  // namespace inundra
