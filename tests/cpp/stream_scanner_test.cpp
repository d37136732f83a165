#include "grid/stream_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace inundra {
namespace {

TEST(StreamScanner, IntegersAndWords) {
    const struct {
        const char* text;
        int64_t value;
        bool failed;
        bool out_of_range;
    } cases[] = {
        {"ncols 12", 12, false, false},
        {"ncols +7", 7, false, false},
        {"ncols -3x", -3, false, false},
        {"ncols abc", 0, true, false},
        {"ncols", -1, true, false},
        {"ncols 3.5", 3, false, false},
        {"a 9223372036854775807", INT64_MAX, false, false},
        {"a -9223372036854775808", INT64_MIN, false, false},
        {"a 9223372036854775808", -1, true, true},
        {"a 99999999999999999999999", -1, true, true},
    };
    for (const auto& c : cases) {
        stream_scanner scanner = make_scanner(c.text);
        int64_t value = -1;
        bool out_of_range = false;
        skip_word(scanner);
        scan_integer(scanner, value, out_of_range);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(scanner.failed, c.failed) << c.text;
        EXPECT_EQ(out_of_range, c.out_of_range) << c.text;
    }
}

TEST(StreamScanner, FailureSticks) {
    stream_scanner scanner = make_scanner("x 1\n2\n3");
    int64_t value = -1;
    bool out_of_range = false;
    scan_integer(scanner, value, out_of_range);
    EXPECT_TRUE(scanner.failed);
    value = -1;
    skip_word(scanner);
    scan_integer(scanner, value, out_of_range);
    EXPECT_EQ(value, -1);
}

}  // namespace
}  // namespace inundra
