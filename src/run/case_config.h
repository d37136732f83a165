// The case configuration, config.json: one JSON object of which only num_steps is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inundra {

constexpr int32_t default_num_steps = 100;

struct case_config {
    int32_t num_steps = default_num_steps;
    // Output grids carry the DEM's georeference lines, and dem.prj beside each of them.
    bool keep_georeference = false;
};

// Every error names the file. Errors of the JSON reader become std::runtime_error whose text
// ends in the reader's own message; a file that cannot be read adds the system's reason and
// reads as empty input. A num_steps beyond 32 bits, or a keep_georeference that is not a
// boolean, raises std::invalid_argument.
case_config read_case_config(const std::string& config_path);

// The same for text already read; `source_name` names it in errors.
case_config parse_case_config(std::string_view text, const std::string& source_name);

}  // namespace inundra
