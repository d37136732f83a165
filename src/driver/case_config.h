// The case configuration, config.json: one JSON object of which only num_steps is used.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace inundra {

constexpr int32_t default_num_steps = 100;

// Errors of the JSON reader pass through unchanged (a missing file reads as empty input);
// a floating-point num_steps beyond 32 bits raises std::invalid_argument naming the file.
int32_t read_num_steps(const std::string& config_path);

// The same for a configuration already open; `source_name` names it in errors.
int32_t num_steps_from(std::istream& config, const std::string& source_name);

}  // namespace inundra
