#include "run/case_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;
using testing::write_file;

TEST(CaseConfig, NumStepsFromTheDocument) {
    const struct {
        const char* text;
        int32_t num_steps;
    } cases[] = {
        {"{}", 100},
        {R"({"num_steps": 250})", 250},
        {R"({"num_steps": 12.9})", 12},
        {R"({"num_steps": -12.9})", -12},
        {R"({"num_steps": true})", 1},
        {R"({"num_steps": false})", 0},
        {R"({"num_steps": -3})", -3},
        {R"({"num_steps": 5} and then anything [)", 5},
        {R"({"num_steps": 10, "num_steps": 20})", 20},
        {R"({"num_steps": 2147483647.9, "other": [1, 2]})", 2147483647},
        {R"({"num_steps": -2147483648.5})", -2147483648},
    };
    for (const auto& c : cases) {
        scratch_folder folder;
        write_file(folder / "config.json", c.text);
        EXPECT_EQ(read_case_config(folder / "config.json").num_steps, c.num_steps) << c.text;
    }
}

TEST(CaseConfig, ErrorsOfTheJsonReaderNameTheFileAndKeepTheirText) {
    const struct {
        const char* text;  // null: no file at all
        std::string message;
    } cases[] = {
        {nullptr,
         "[json.exception.parse_error.101] parse error at line 1, column 1: attempting to parse "
         "an empty input; check that your input string or stream contains the expected JSON"},
        {"",
         "[json.exception.parse_error.101] parse error at line 1, column 1: attempting to parse "
         "an empty input; check that your input string or stream contains the expected JSON"},
        {"[100]", "[json.exception.type_error.306] cannot use value() with array"},
        {"null", "[json.exception.type_error.306] cannot use value() with null"},
        // The library's text does not name the key; the message does, before it.
        {R"({"num_steps": "200"})",
         "num_steps: [json.exception.type_error.302] type must be number, but is string"},
        {R"({"num_steps": null})",
         "num_steps: [json.exception.type_error.302] type must be number, but is null"},
        {R"({"num_steps": 1e400})",
         "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
    };
    for (const auto& c : cases) {
        scratch_folder folder;
        const std::string path = folder / "config.json";
        if (c.text != nullptr) write_file(path, c.text);
        const std::string expected =
            path + (c.text == nullptr ? ": " + testing::missing_file_reason() + ": " : ": ") +
            c.message;
        try {
            read_case_config(path);
            ADD_FAILURE() << "no error for " << (c.text ? c.text : "(missing)");
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u)
                << error.what() << "\n expected: " << expected;
        }
    }
}

TEST(CaseConfig, SyntaxErrorsAndCommentsAreParseErrors) {
    for (const char* text : {"   ", "{num_steps: 5}", "// note\n{}", "{\"num_steps\": 5"}) {
        scratch_folder folder;
        write_file(folder / "config.json", text);
        try {
            read_case_config(folder / "config.json");
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(
                std::string(error.what())
                    .rfind((folder / "config.json") + ": [json.exception.parse_error.101]", 0),
                0u)
                << error.what();
        }
    }
}

TEST(CaseConfig, StepCountsBeyond32BitsAreRefusedWithTheFileName) {
    const char* counts[] = {
        "1e10",       "10000000000.0", "4294967297",           "3000000000",
        "2147483648", "-2147483649",   "18446744073709551615", "-9223372036854775808"};
    for (const char* count : counts) {
        scratch_folder folder;
        write_file(folder / "config.json", std::string(R"({"num_steps": )") + count + "}");
        try {
            read_case_config(folder / "config.json");
            ADD_FAILURE() << count;
        } catch (const std::invalid_argument& error) {
            const std::string shown = std::string(count) == "1e10" ? "10000000000.0" : count;
            EXPECT_EQ(std::string(error.what()), (folder / "config.json") + ": num_steps " + shown +
                                                     " is outside the range of a 32-bit integer");
        }
    }
}

TEST(CaseConfig, KeepGeoreferenceIsABooleanAndOffByDefault) {
    const struct {
        const char* text;
        bool keep;
    } accepted[] = {{"{}", false},
                    {R"({"keep_georeference": true})", true},
                    {R"({"keep_georeference": false})", false}};
    for (const auto& c : accepted)
        EXPECT_EQ(parse_case_config(c.text, "config.json").keep_georeference, c.keep) << c.text;
    for (const char* value : {R"("yes")", "1", "null", "[true]"}) {
        try {
            parse_case_config(std::string(R"({"keep_georeference": )") + value + "}",
                              "config.json");
            ADD_FAILURE() << value;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(
                std::string(error.what()),
                std::string("config.json: keep_georeference must be true or false, not ") + value);
        }
    }
}

TEST(CaseConfig, OutputFormatIsAscOrFlt) {
    const struct {
        const char* text;
        grid_file_format format;
    } accepted[] = {{"{}", grid_file_format::asc},
                    {R"({"output_format": "asc"})", grid_file_format::asc},
                    {R"({"output_format": "flt"})", grid_file_format::flt}};
    for (const auto& c : accepted)
        EXPECT_EQ(parse_case_config(c.text, "config.json").output_format, c.format) << c.text;
    for (const char* value : {R"("tif")", R"("FLT")", R"("")", "3", "true", "null", R"(["flt"])"}) {
        try {
            parse_case_config(std::string(R"({"output_format": )") + value + "}", "config.json");
            ADD_FAILURE() << value;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(
                std::string(error.what()),
                std::string(R"(config.json: output_format must be "asc" or "flt", not )") + value);
        }
    }
}

TEST(CaseConfig, SnapshotIntervalIsAWholeNumberOfStepsFrom0) {
    const int64_t longest = int64_t{1} << 31;  // every longer interval gives the same snapshots
    const struct {
        const char* value;  // null: no key
        int64_t interval;
    } accepted[] = {
        {nullptr, 50},
        {"7", 7},
        {"0", 0},
        {"1", 1},
        {"7.0", 7},
        {"1e3", 1000},
        {"-0.0", 0},
        {"2147483647", 2147483647},
        {"2147483648", longest},
        {"4294967296", longest},
        {"18446744073709551615", longest},
        {"1e300", longest},
    };
    for (const auto& c : accepted) {
        const std::string text =
            c.value ? std::string(R"({"snapshot_interval": )") + c.value + "}" : "{}";
        EXPECT_EQ(parse_case_config(text, "config.json").snapshot_interval, c.interval) << text;
    }
    for (const char* value : {"-1", "2.5", "true", R"("7")", "null", "[7]", "-0.5",
                              "-9223372036854775808", "-1e300", "1.0000001"}) {
        try {
            parse_case_config(std::string(R"({"snapshot_interval": )") + value + "}",
                              "config.json");
            ADD_FAILURE() << value;
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("config.json: snapshot_interval must be a whole number of steps, "
                                 "0 or more, not ",
                                 0),
                      0u)
                << what;
        }
    }
}

TEST(CaseConfig, TheUnknownKeyWarningListsEveryKnownKey) {
    EXPECT_EQ(parse_case_config(R"({"num_step": 5, "snapshot_intervall": 7})", "config.json")
                  .unknown_keys,
              (std::vector<std::string>{R"("num_step")", R"("snapshot_intervall")"}));
    EXPECT_EQ(unknown_key_warning("case/config.json", R"("num_step")"),
              "Warning: case/config.json: unknown key \"num_step\" is ignored (known keys: "
              "num_steps, keep_georeference, output_format, snapshot_interval, flood_maps, "
              "gauges, gauge_interval)");
}

TEST(CaseConfig, TheEdgesOfThe32BitRangeAreKept) {
    for (const char* count : {"2147483647", "-2147483648"}) {
        scratch_folder folder;
        write_file(folder / "config.json", std::string(R"({"num_steps": )") + count + "}");
        EXPECT_EQ(read_case_config(folder / "config.json").num_steps, std::stoll(count));
    }
}

}  // namespace
}  // namespace inundra
