#include "grid/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.value), c.text) << c.text;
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
