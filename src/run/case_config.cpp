#include "run/case_config.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 12,
              "config.json error texts are those of nlohmann JSON 3.12");

namespace inundra {
namespace {

// A count the 32-bit step counter cannot hold would wrap or be undefined: refuse it. Anything
// else follows the library's value() rules (a float is truncated toward zero).
void refuse_num_steps_beyond_32_bits(const nlohmann::json& document,
                                     const std::string& source_name) {
    if (!document.is_object()) return;
    const auto found = document.find("num_steps");
    if (found == document.end()) return;
    bool in_range = true;
    if (found->is_number_unsigned()) {
        in_range = found->get<uint64_t>() <= uint64_t{INT32_MAX};
    } else if (found->is_number_integer()) {
        const int64_t steps = found->get<int64_t>();
        in_range = steps >= INT32_MIN && steps <= INT32_MAX;
    } else if (found->is_number_float()) {
        const double steps = found->get<double>();
        in_range = steps > -2147483649.0 && steps < 2147483648.0;
    }
    if (!in_range) {
        throw std::invalid_argument(source_name + ": num_steps " + found->dump() +
                                    " is outside the range of a 32-bit integer");
    }
}

bool keep_georeference_from(const nlohmann::json& document, const std::string& source_name) {
    if (!document.is_object()) return false;
    const auto found = document.find("keep_georeference");
    if (found == document.end()) return false;
    if (!found->is_boolean()) {
        throw std::invalid_argument(
            source_name + ": keep_georeference must be true or false, not " + found->dump());
    }
    return found->get<bool>();
}

}  // namespace

case_config parse_case_config(std::string_view text, const std::string& source_name) {
    std::istringstream stream{std::string(text)};
    case_config config;
    try {
        nlohmann::json document;
        stream >> document;  // one value; anything after it is not read
        refuse_num_steps_beyond_32_bits(document, source_name);
        config.num_steps = document.value("num_steps", default_num_steps);
        config.keep_georeference = keep_georeference_from(document, source_name);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(source_name + ": " + error.what());
    }
    return config;
}

case_config read_case_config(const std::string& config_path) {
    std::string text, reason;
    if (!platform::read_file(config_path, text, reason))
        return parse_case_config({}, config_path + ": " + reason);
    return parse_case_config(text, config_path);
}

}  // namespace inundra
