// The case configuration, config.json: one JSON object, of which the run uses num_steps,
// keep_georeference, output_format and snapshot_interval; with "model": "inertial", the inertial
// model's keys instead of num_steps and snapshot_interval (run/inertial_config.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "run/inertial_config.h"
#include "run/record_config.h"

namespace inundra {

constexpr int32_t default_num_steps = 100;
constexpr int64_t default_snapshot_interval = 50;
// Every interval past this one gives the same snapshots (no step index of a run reaches it), so
// larger ones are taken as this one.
constexpr int64_t longest_snapshot_interval = int64_t{1} << 31;

// No configuration comes near this; a larger file (or an endless one: /dev/zero, a FIFO that
// never stops) is refused instead of read until memory runs out.
constexpr std::size_t most_config_bytes = 1 << 20;

// The keys the run knows, in the order a warning lists them.
inline const std::vector<std::string> known_config_keys = {
    "num_steps", "keep_georeference", "output_format", "snapshot_interval", "flood_maps",
    "gauges",    "gauge_interval"};

// How output grids are written: ESRI ASCII grids (.asc), or ESRI binary float grids (.flt, the
// float32 cells as the run holds them, with a .hdr beside each).
enum class grid_file_format { asc, flt };

// The diffusion model of one seeded cell (the default), or the local-inertial flood model.
enum class flood_model_kind { diffusion, inertial };

// The keys the inertial model knows, in the order a warning lists them.
inline const std::vector<std::string> known_inertial_config_keys = {
    "model",         "duration_s", "output_interval_s", "manning",
    "initial_depth", "sources",    "rain_mm_per_hour",  "boundaries",
    "alpha",         "theta",      "keep_georeference", "output_format",
    "flood_maps",    "gauges",     "gauge_interval"};

struct case_config {
    int32_t num_steps = default_num_steps;
    // Output grids carry the DEM's georeference lines, and dem.prj beside each of them.
    bool keep_georeference = false;
    grid_file_format output_format = grid_file_format::asc;
    // A snapshot follows step index i (from 0) when i is a multiple of it; 0: no snapshots.
    int64_t snapshot_interval = default_snapshot_interval;
    flood_model_kind model = flood_model_kind::diffusion;
    inertial_settings inertial;  // read only for the inertial model
    // Flood maps and gauges to record (record_config.h).
    record_config record;
    // Keys of the object the run does not know (a typing error, often), as JSON strings.
    std::vector<std::string> unknown_keys;
};

// Every error names the file. Errors of the JSON reader become std::runtime_error whose text
// ends in the reader's own message; a file that cannot be read adds the system's reason and
// reads as empty input. A num_steps beyond 32 bits, a keep_georeference that is not a boolean,
// an output_format other than "asc" or "flt", or a snapshot_interval that is not a whole number
// of 0 or more raises std::invalid_argument; a file larger than most_config_bytes,
// std::length_error. `on_interrupt` is called when a signal interrupts the read, and may throw
// to stop it.
case_config read_case_config(const std::string& config_path,
                             const platform::interrupt_check& on_interrupt = {});

// The same for text already read; `source_name` names it in errors.
case_config parse_case_config(std::string_view text, const std::string& source_name);

// One warning line for an unknown key: the file, the key, and the keys the run knows.
std::string unknown_key_warning(const std::string& config_path, const std::string& quoted_key,
                                const std::vector<std::string>& known = known_config_keys);

// The keys a warning lists for a model.
const std::vector<std::string>& known_keys_of(flood_model_kind model);

// The JSON text of a value for a message, cut after about 80 characters with "...".
std::string quoted_config_value(const nlohmann::json& value);

}  // namespace inundra
