// The inertial model's keys of config.json, read and checked into plain numbers and tables; the
// shared keys and the choice of model are case_config.h's, the grids they name inertial_inputs.h's.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace inundra {

// The keys that only the inertial model reads, and those only the diffusion model reads: either
// given to the other model is an error.
inline const std::vector<std::string> inertial_only_keys = {
    "duration_s",       "output_interval_s", "manning", "initial_depth", "sources",
    "rain_mm_per_hour", "boundaries",        "alpha",   "theta"};
inline const std::vector<std::string> diffusion_only_keys = {"num_steps", "snapshot_interval"};

// More output grids than this are a typing error (an interval in hours given in seconds).
constexpr double most_output_times = 100000;

constexpr double default_alpha = 0.7;
// de Almeida et al. (2012) weight the face's own discharge by theta and its two neighbours'
// by (1 - theta) / 2. On a flat, frictionless bed the checkerboard of discharges in both
// directions is weighted by 2 theta - 1 and grows unless alpha <= sqrt(theta / 2) (the step's
// stability limit on a 2-D grid, in run/inertial_time_loop.cpp): theta = 1, the scheme of Bates
// et al. (2010), is the one that keeps the default alpha of 0.7 (sqrt(1/2) = 0.707); a smaller
// theta damps that checkerboard where friction is low, and the step is shortened to its limit.
constexpr double default_theta = 1.0;
// No outputs but h_final unless asked: a run's length says nothing about how often a user wants
// a grid.
constexpr double default_output_interval_s = 0.0;

// Bounds on every input the inertial model's float32 arithmetic takes, each far beyond anything
// physical yet small enough that no product or power of the rule (h^(7/3) of the deepest
// water, g dt h times a difference of levels, n^2 times a discharge) comes near the largest
// float: a value outside is a typing error, and would fill every grid with NaN.
// Manning's n: the roughest floodplains tabulated stay below 0.2.
constexpr double largest_manning = 1;
// The heaviest rain measured, some 38 mm in a minute, is 2300 mm/h.
constexpr double largest_rain_mm_per_hour = 10000;
// The largest floods known peak below 1e7 m3/s.
constexpr double largest_discharge_m3s = 1e7;
// Elevations and water levels: ten times the highest mountain and the deepest trench.
constexpr double largest_elevation_m = 1e5;
// Depths (initial and at a boundary): twice the deepest ocean.
constexpr double largest_depth_m = 2e4;

// Cell sizes: from a laboratory flume's millimetre to 100 km; beyond them a step is a hair
// (duration_s in billions of steps) or its rain and friction terms leave float range.
constexpr double smallest_cell_size_m = 1e-3;
constexpr double largest_cell_size_m = 1e5;

// A value over time: piecewise linear between its points (times strictly increasing), held at
// the first and last value outside them. One point: a constant.
struct time_series {
    std::vector<std::pair<double, double>> points;
    double at(double t) const;
    // The largest value it takes from t = begin to t = end.
    double largest_within(double begin, double end) const;
};

struct point_source {
    double x = 0, y = 0;  // map coordinates
    time_series discharge_m3s;
};

enum class edge_kind { closed, open, level, depth };
// Edges in the order the model's tables use.
enum edge_side { west = 0, east = 1, north = 2, south = 3 };
inline constexpr const char* edge_names[4] = {"west", "east", "north", "south"};

struct edge_boundary {
    edge_kind kind = edge_kind::closed;
    time_series value;  // level_m or depth_m
};

struct inertial_settings {
    double duration_s = 0;
    double output_interval_s = default_output_interval_s;
    std::optional<double> manning_value;  // a number, or
    std::string manning_file;             // the name of a grid file in the case folder
    std::string initial_depth_file;       // empty: dry
    std::vector<point_source> sources;
    time_series rain_mm_per_hour;  // no points: no rain
    std::array<edge_boundary, 4> boundaries{};
    double alpha = default_alpha;
    double theta = default_theta;
};

// The inertial keys of `document` (an object); std::invalid_argument naming `source_name` and
// the key for a missing required key or a bad value.
inertial_settings inertial_settings_from(const nlohmann::json& document,
                                         const std::string& source_name);

}  // namespace inundra
