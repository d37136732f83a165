// The tests of loops that run as each instruction set's copy (record/widest_lanes.h): one test
// per copy, named for it, skipped with the reason where this build or processor lacks it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record/widest_lanes.h"

namespace inundra::testing {

class lanes_copy_test : public ::testing::TestWithParam<test_seams::lanes> {
   protected:
    void SetUp() override {
        if (const std::string why = test_seams::why_lanes_unrunnable(GetParam()); !why.empty())
            GTEST_SKIP() << why;
    }
};

inline std::string lanes_name(const ::testing::TestParamInfo<test_seams::lanes>& info) {
    switch (info.param) {
        case test_seams::lanes::avx512:
            return "avx512";
        case test_seams::lanes::avx2:
            return "avx2";
        case test_seams::lanes::plain:
            break;
    }
    return "plain";
}

// Depths the maps' tests meet about a threshold t: the least subnormal, and t's neighbours
// (t itself below, where t is 0).
struct depths_about {
    float tiny, above, below;
};
inline depths_about depths_about_threshold(float t) {
    return {std::numeric_limits<float>::denorm_min(), std::nextafter(t, 1.0f),
            t > 0.0f ? std::nextafter(t, 0.0f) : t};
}

}  // namespace inundra::testing

// Runs `suite`'s tests on every copy.
#define INSTANTIATE_LANES_COPY_TESTS(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(Copies, suite,                                                        \
                             ::testing::Values(test_seams::lanes::avx512, test_seams::lanes::avx2, \
                                               test_seams::lanes::plain),                          \
                             testing::lanes_name)
