#include "grid/stream_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "test_files.h"

namespace inundra {
namespace {

using testing::bits_of;

// Reads floats until failure with both the scanner and a real stream, comparing each step.
void expect_reads_like_a_stream(const std::string& text) {
    std::istringstream stream(text);
    stream_scanner scanner = make_scanner(text);
    for (int read = 0; read < 64; ++read) {
        float from_stream = -7.0f;
        float from_scanner = -7.0f;
        stream >> from_stream;
        scan_float(scanner, from_scanner);
        ASSERT_EQ(bits_of(from_scanner), bits_of(from_stream))
            << "read " << read << " of '" << text << "'";
        ASSERT_EQ(scanner.failed, stream.fail()) << "read " << read << " of '" << text << "'";
        if (stream.fail()) return;
    }
}

TEST(StreamScanner, FloatsReadAsAStreamReadsThem) {
    const char* texts[] = {
        "1 2 3",
        "+3 -4",
        "  \t\r\n 5.5",
        "1e",
        "1e+ 2",
        "1E5 1e-5",
        ".5 5. .",
        "-.5e1",
        "nan",
        "inf 1",
        "0x10",
        "1.2.3",
        "-",
        "+-1",
        "--1",
        "e5",
        ".e5",
        "1.5abc",
        "3.4028235e38",
        "3.4028236e38",
        "-1e39 7",
        "1e-50 3",
        "-1e-50",
        "7e-46",
        "1e-45",
        "1e-40",
        "00000000000000000000000000000000001.5",
        "0.000000000000000000000000000000000000000000000000000000000001",
        "123456789012345678901234567890e-20",
        "1e999999999999999999999",
        "1e-999999999999999999999",
        "-9999",
        "1,5",
        "\v\f2",
        // the exact fast path's edges: digits, powers of ten, halfway cases, range
        "16777217 16777219 33554435 9007199254740993",
        "123456789012345 1234567890123456",
        "1e22 1e23 1e-22 1e-23 4.5e-22 7.1e22",
        "0.1 0.2 0.3 2.5 1.00000005960464477539062",
        "1.17549435e-38 1.1754942e-38 1.4e-45",
        "1.7014118e38 1.7014119e38 3.40282347e+38",
        "0e999 -0 -0.0 0.000 .0e-5",
        "000000000000000000000000000123.456000000000000",
    };
    for (const char* text : texts) expect_reads_like_a_stream(text);
    expect_reads_like_a_stream(std::string("1 \0 2", 5));
}

TEST(StreamScanner, FloatsReadAsAStreamReadsRandomText) {
    std::mt19937 random(7);
    const std::string alphabet = "0123456789..ee+-  \nxa";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int n = 0; n < 100'000; ++n) {
        std::string text;
        for (int k = length(random); k > 0; --k) text += alphabet[pick(random)];
        expect_reads_like_a_stream(text);
    }
}

// Numbers whose parts are read eight characters at a time, in texts long enough for that:
// every length of whole and fraction part around the eight-digit and fifteen-digit limits,
// leading zeros, signs, exponents and words that continue past the number.
TEST(StreamScanner, FloatsReadEightDigitsAtATimeAsAStreamReadsThem) {
    std::mt19937 random(11);
    auto digits = [&](int count) {
        std::string text;
        for (int k = 0; k < count; ++k) text += static_cast<char>('0' + random() % 10);
        return text;
    };
    const char* tails[] = {" ", "\n", "e5 ", "E-3 ", "e+40 ", "x ", ".5 ", "-2 ", "e ", "\t"};
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int k = 0; k < 40; ++k) {
            const int whole = static_cast<int>(random() % 11);
            const int fraction = static_cast<int>(random() % 11);
            if (random() % 4 == 0) text += random() % 2 ? "-" : "+";
            text += random() % 5 == 0 ? "000" + digits(whole) : digits(whole);
            if (random() % 3 != 0) text += "." + digits(fraction);
            text += tails[random() % std::size(tails)];
        }
        expect_reads_like_a_stream(text + "                ");
    }
}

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
    skip_line(scanner);
    float number = -1.0f;
    scan_float(scanner, number);
    EXPECT_EQ(number, -1.0f);
}

}  // namespace
}  // namespace inundra
