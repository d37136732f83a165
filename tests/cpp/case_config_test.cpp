#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "driver/case_config.h"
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
        {R"({"num_steps": 4294967396})", 100},
        {R"({"num_steps": 2147483647.9, "other": [1, 2]})", 2147483647},
        {R"({"num_steps": -2147483648.5})", -2147483648},
    };
    for (const auto& c : cases) {
        scratch_folder folder;
        write_file(folder / "config.json", c.text);
        EXPECT_EQ(read_num_steps(folder / "config.json"), c.num_steps) << c.text;
    }
}

TEST(CaseConfig, ErrorsOfTheJsonReader) {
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
        {R"({"num_steps": "200"})", "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"num_steps": null})", "[json.exception.type_error.302] type must be number, but is null"},
        {R"({"num_steps": 1e400})", "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
    };
    for (const auto& c : cases) {
        scratch_folder folder;
        if (c.text != nullptr) write_file(folder / "config.json", c.text);
        try {
            read_num_steps(folder / "config.json");
            ADD_FAILURE() << "no error for " << (c.text ? c.text : "(missing)");
        } catch (const nlohmann::json::exception& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
                << error.what() << "\n expected: " << c.message;
        }
    }
}

TEST(CaseConfig, SyntaxErrorsAndCommentsAreParseErrors) {
    for (const char* text : {"   ", "{num_steps: 5}", "// note\n{}", "{\"num_steps\": 5"}) {
        scratch_folder folder;
        write_file(folder / "config.json", text);
        EXPECT_THROW(read_num_steps(folder / "config.json"), nlohmann::json::parse_error) << text;
    }
}

TEST(CaseConfig, FloatBeyond32BitsIsRefusedWithTheFileName) {
    scratch_folder folder;
    write_file(folder / "config.json", R"({"num_steps": 1e10})");
    try {
        read_num_steps(folder / "config.json");
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  (folder / "config.json") + ": num_steps 10000000000.0 is outside the range of "
                                             "a 32-bit integer");
    }
}

}  // namespace
}  // namespace inundra
