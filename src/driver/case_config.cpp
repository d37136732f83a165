#include "driver/case_config.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 12,
              "config.json error texts are those of nlohmann JSON 3.12");

namespace inundra {

int32_t read_num_steps(const std::string& config_path) {
    std::ifstream config_file(config_path);
    return num_steps_from(config_file, config_path);
}

int32_t num_steps_from(std::istream& config, const std::string& source_name) {
    nlohmann::json document;
    config >> document;  // one value; anything after it is not read

    // A float is truncated toward zero; outside the 32-bit range that conversion would be
    // undefined, so refuse it. Everything else follows the library's value() rules.
    if (document.is_object()) {
        auto found = document.find("num_steps");
        if (found != document.end() && found->is_number_float()) {
            double steps = found->get<double>();
            if (!(steps > -2147483649.0 && steps < 2147483648.0)) {
                throw std::invalid_argument(source_name + ": num_steps " + found->dump() +
                                        " is outside the range of a 32-bit integer");
            }
        }
    }
    return document.value("num_steps", default_num_steps);
}

}  // namespace inundra
