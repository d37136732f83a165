// Tests run once per row kernel variant (avx512, avx2+fma, portable, ...), each under the
// variant's own name; a variant this build or processor cannot run is skipped, saying why.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "backend/cpu/row_kernels.h"

namespace inundra::testing {

// Why this build or processor cannot run `variant`; empty when it can.
inline std::string why_not_runnable(const row_stepper_variant& variant) {
    if (variant.step_row != nullptr) return {};
    return std::string(variant.name) + " needs " + variant.needs +
           ", which this build or processor does not have";
}

// Fixtures derive from this and are instantiated with INSTANTIATE_ROW_VARIANT_TESTS.
class row_variant_test : public ::testing::TestWithParam<int32_t> {
   protected:
    void SetUp() override {
        if (const std::string why = why_not_runnable(variant()); !why.empty()) GTEST_SKIP() << why;
    }

    const row_stepper_variant& variant() const { return variant_at(GetParam()); }
    row_stepper step_rows() const { return variant().step_row; }

   public:
    static const row_stepper_variant& variant_at(int32_t index) {
        const row_stepper_variant* all;
        all_row_steppers(&all);
        return all[index];
    }
    static int32_t count() {
        const row_stepper_variant* all;
        return all_row_steppers(&all);
    }
    // The variant's name with what a test name cannot hold as "_": avx2_fma_every_lane_selected.
    static std::string name_of(const ::testing::TestParamInfo<int32_t>& info) {
        std::string name;
        for (const char c : std::string(variant_at(info.param).name)) {
            const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0;
            if (keep || (!name.empty() && name.back() != '_')) name += keep ? c : '_';
        }
        return name;
    }
};

}  // namespace inundra::testing

#define INSTANTIATE_ROW_VARIANT_TESTS(fixture)                                                 \
    INSTANTIATE_TEST_SUITE_P(Variants, fixture,                                                \
                             ::testing::Range(0, inundra::testing::row_variant_test::count()), \
                             inundra::testing::row_variant_test::name_of)
