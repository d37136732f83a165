// The case configuration, config.json: one JSON object, of which the run uses num_steps and
// keep_georeference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace inundra {

constexpr int32_t default_num_steps = 100;

// The keys the run knows, in the order a warning lists them.
inline const std::vector<std::string> known_config_keys = {"num_steps", "keep_georeference"};

struct case_config {
    int32_t num_steps = default_num_steps;
    // Output grids carry the DEM's georeference lines, and dem.prj beside each of them.
    bool keep_georeference = false;
    // Keys of the object the run does not know (a typing error, often), as JSON strings.
    std::vector<std::string> unknown_keys;
};

// Every error names the file. Errors of the JSON reader become std::runtime_error whose text
// ends in the reader's own message; a file that cannot be read adds the system's reason and
// reads as empty input. A num_steps beyond 32 bits, or a keep_georeference that is not a
// boolean, raises std::invalid_argument. `on_interrupt` is called when a signal interrupts the
// read, and may throw to stop it.
case_config read_case_config(const std::string& config_path,
                             const platform::interrupt_check& on_interrupt = {});

// The same for text already read; `source_name` names it in errors.
case_config parse_case_config(std::string_view text, const std::string& source_name);

// One warning line for an unknown key: the file, the key, and the keys the run knows.
std::string unknown_key_warning(const std::string& config_path, const std::string& quoted_key);

}  // namespace inundra
