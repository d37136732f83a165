// The keys of config.json that ask a run to record flood maps and gauges: "flood_maps",
// "gauges" and "gauge_interval" (case_config.h reads the rest).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace inundra {

// A gauge as config.json places it: in the DEM's map coordinates, or by row and column.
struct gauge_config {
    std::string name;
    bool by_map_coordinates = true;
    double x = 0.0, y = 0.0;
    int64_t row = 0, col = 0;
};

struct record_config {
    // The depth above which a cell counts as wet, as the float the depths are compared with;
    // nothing where no maps are asked for.
    std::optional<float> threshold;
    std::vector<gauge_config> gauges;
    int64_t gauge_interval = 1;
};

// Reads the keys from a config.json object (nothing from any other value); every problem raises
// std::invalid_argument whose text starts with `source_name` and names the key or gauge.
// `timed`: for the inertial model, whose gauges.csv has a time_s column too.
record_config read_record_config(const nlohmann::json& document, const std::string& source_name,
                                 bool timed = false);

}  // namespace inundra
