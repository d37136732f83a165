/*
 * Turns the inertial model's keys of a parsed JSON document into inertial_settings, and evaluates
 * the time series those settings hold. inertial_settings_from looks a key up, passes its value to
 * a parser for a number, series, source list, edge table or file name, and stores the result; an
 * absent optional key leaves the struct's default in place. The parsers share finite_number for
 * the JSON type, value_range for the bounds and refuse for the error, so the first bad value ends
 * the reading with std::invalid_argument. Series leave here with strictly increasing times, which
 * time_series::at divides by.
 */
#include "run/inertial_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "grid/number_format.h"
#include "run/case_config.h"

namespace inundra {
namespace {

using json = nlohmann::json;

// Does not return, so callers may use the value they have just tested without an else branch.
[[noreturn]] void refuse(const std::string& source_name, const std::string& key,
                         const std::string& need, const json& value) {
    throw std::invalid_argument(source_name + ": " + key + " must be " + need + ", not " +
                                quoted_config_value(value));
}

// The type is tested first because get<double>() on a string or boolean would throw the JSON
// library's own error, which names neither the source nor the key.
std::optional<double> finite_number(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

enum class value_sign { any, non_negative, positive };

// The values a key takes: those of its sign, no larger in size than `most`.
struct value_range {
    // The defaults let any value through: an infinite `most` bounds nothing, which is what
    // any_finite relies on.
    value_sign sign = value_sign::any;
    double most = std::numeric_limits<double>::infinity();
};

constexpr value_range any_finite{};
constexpr value_range positive{value_sign::positive};
constexpr value_range non_negative{value_sign::non_negative};
constexpr value_range rain_range{value_sign::non_negative, largest_rain_mm_per_hour};
constexpr value_range discharge_range{value_sign::non_negative, largest_discharge_m3s};
constexpr value_range level_range{value_sign::any, largest_elevation_m};
constexpr value_range depth_range{value_sign::non_negative, largest_depth_m};

// Negative zero counts as non-negative here, since -0.0 >= 0 holds.
bool of_sign(double value, value_sign sign) {
    if (sign == value_sign::non_negative) return value >= 0;
    if (sign == value_sign::positive) return value > 0;
    return true;
}

// Needs a finite value: under an infinite `most` an infinity would pass, so finite_number has to
// come first.
bool within(double value, const value_range& range) {
    return of_sign(value, range.sign) && std::fabs(value) <= range.most;
}

// What a key needs, said for the first test `value` fails: its sign, then its size (past which
// the float32 steps overflow).
std::string range_words(const value_range& range, std::optional<double> value) {
    // An empty `value` stands for something that was no finite number or had the wrong shape; it
    // gets the wording for the sign. With rain_range, -5 gives "a number of 0 or more", while
    // 20000 has the right sign and is told the upper bound.
    const bool too_large = value && of_sign(*value, range.sign) && !within(*value, range);
    const std::string most = shortest_text(range.most);
    if (range.sign == value_sign::non_negative)
        return too_large ? "a number from 0 to " + most : "a number of 0 or more";
    if (range.sign == value_sign::positive)
        return too_large ? "a number above 0 and at most " + most : "a number above 0";
    return too_large ? "a number from -" + most + " to " + most : "a finite number";
}

// `key` is the full path shown to the user, such as "sources[0].x", not just the last name.
double number_of(const json& value, const std::string& source_name, const std::string& key,
                 const value_range& range) {
    const std::optional<double> number = finite_number(value);
    if (!number || !within(*number, range))
        refuse(source_name, key, range_words(range, number), value);
    return *number;
}

// A number, or [[t_s, v], ...] with times strictly increasing.
time_series series_of(const json& value, const std::string& source_name, const std::string& key,
                      const value_range& range) {
    time_series series;
    if (!value.is_array()) {
        // A plain number becomes one point at time 0, and at() returns that value for all times,
        // before 0 too.
        series.points.push_back({0.0, number_of(value, source_name, key, range)});
        return series;
    }
    // Takes the value that broke the range, if that is the reason, so that the message can name
    // the bound; for a fault of shape or order it is given nullopt.
    const auto refuse_series = [&](std::optional<double> failing) {
        refuse(
            source_name, key,
            range_words(range, failing) + " or a list of [t_s, value] pairs with times increasing",
            value);
    };
    // An empty list is refused because a series without points evaluates to 0, which would hide a
    // forgotten table.
    if (value.empty()) refuse_series(std::nullopt);
    for (const json& pair : value) {
        if (!pair.is_array() || pair.size() != 2) refuse_series(std::nullopt);
        const std::optional<double> t = finite_number(pair[0]);
        const std::optional<double> v = finite_number(pair[1]);
        // Tested before the times, so a pair with both a bad time and an oversized value is
        // reported for its value.
        if (v && !within(*v, range)) refuse_series(v);
        // Equal times are refused as well as falling ones: [[0, 1], [0, 2]] would make at() divide
        // by a time difference of 0. A negative first time is accepted.
        if (!t || !v || (!series.points.empty() && *t <= series.points.back().first))
            refuse_series(std::nullopt);
        series.points.push_back({*t, *v});
    }
    return series;
}

// Null means that the key is absent. A key given as JSON null is found, and its value then fails
// the parser's type test. The pointer leads into `document`, so it must not outlive it.
const json* find_key(const json& document, const char* key) {
    const auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
}

// An empty list is valid and gives no sources. The position in the list, counted from 0, goes into
// the messages, so the second object is "sources[1]".
std::vector<point_source> sources_of(const json& value, const std::string& source_name) {
    const std::string need = "a list of {\"x\": ..., \"y\": ..., \"discharge_m3s\": ...} objects";
    if (!value.is_array()) refuse(source_name, "sources", need, value);
    std::vector<point_source> sources;
    for (std::size_t index = 0; index < value.size(); ++index) {
        const json& item = value[index];
        const std::string key = "sources[" + std::to_string(index) + "]";
        if (!item.is_object()) refuse(source_name, key, need, item);
        // Unknown names are refused rather than skipped, so that a misspelt field is reported
        // instead of being ignored.
        for (const auto& [name, ignored] : item.items()) {
            if (name != "x" && name != "y" && name != "discharge_m3s")
                refuse(source_name, key, "an object of x, y and discharge_m3s only", item);
        }
        point_source source;
        // Must run before the reads below: operator[] on a const JSON object has undefined
        // behaviour for a key that is not there.
        for (const char* field : {"x", "y", "discharge_m3s"}) {
            if (find_key(item, field) == nullptr)
                refuse(source_name, key, std::string("an object with ") + field, item);
        }
        source.x = number_of(item["x"], source_name, key + ".x", any_finite);
        source.y = number_of(item["y"], source_name, key + ".y", any_finite);
        source.discharge_m3s =
            series_of(item["discharge_m3s"], source_name, key + ".discharge_m3s", discharge_range);
        sources.push_back(std::move(source));
    }
    return sources;
}

// An edge that the object does not name stays closed, the default of edge_boundary.
std::array<edge_boundary, 4> boundaries_of(const json& value, const std::string& source_name) {
    const std::string need =
        "an object of west, east, north and south, each \"closed\", \"open\", {\"level_m\": v} "
        "or {\"depth_m\": v}";
    if (!value.is_object()) refuse(source_name, "boundaries", need, value);
    std::array<edge_boundary, 4> edges{};
    for (const auto& [name, edge] : value.items()) {
        const auto side = std::find(std::begin(edge_names), std::end(edge_names), name);
        if (side == std::end(edge_names)) refuse(source_name, "boundaries", need, value);
        // The position of the name in edge_names is the index in the table, so "north" fills
        // edges[2]; edge_names and edge_side must keep the same order.
        edge_boundary& boundary = edges[static_cast<std::size_t>(side - std::begin(edge_names))];
        const std::string key = "boundaries." + name;
        // Comparing a JSON value that is not a string with a string is just false, so objects and
        // numbers fall through to the later branches.
        if (edge == "closed") {
            boundary.kind = edge_kind::closed;
        } else if (edge == "open") {
            boundary.kind = edge_kind::open;
        } else if (edge.is_object() && edge.size() == 1 && edge.contains("level_m")) {
            // The size test in the condition refuses an edge that gives both level_m and depth_m,
            // instead of picking one of them.
            boundary.kind = edge_kind::level;
            boundary.value = series_of(edge["level_m"], source_name, key + ".level_m", level_range);
        } else if (edge.is_object() && edge.size() == 1 && edge.contains("depth_m")) {
            boundary.kind = edge_kind::depth;
            boundary.value = series_of(edge["depth_m"], source_name, key + ".depth_m", depth_range);
        } else {
            refuse(source_name, key, "\"closed\", \"open\", {\"level_m\": v} or {\"depth_m\": v}",
                   edge);
        }
    }
    return edges;
}

// Checks the form of the name and does not open the file. The set of forbidden characters is built
// with an explicit length of 3, because a plain literal would end at its NUL and let that
// character through.
std::string grid_file_name_of(const json& value, const std::string& source_name,
                              const std::string& key, const std::string& need) {
    if (!value.is_string()) refuse(source_name, key, need, value);
    const std::string name = value.get<std::string>();
    // A name in the case folder: no way out of it, nothing the system would cut.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        refuse(source_name, key, need, value);
    return name;
}

}  // namespace

// With points (0, 2) and (10, 6), t = 2.5 gives a share of 0.25 and so the value 3; t = -1 gives 2
// and t = 50 gives 6. A series without points is 0 throughout.
double time_series::at(double t) const {
    if (points.empty()) return 0.0;
    if (t <= points.front().first) return points.front().second;
    if (t >= points.back().first) return points.back().second;
    // The first point later than t. The two returns above guarantee that it exists and has a point
    // before it; a t that falls on an inner point gets share 0 and so that point's value.
    const auto after = std::upper_bound(points.begin(), points.end(), t,
                                        [](double time, const auto& p) { return time < p.first; });
    const auto before = after - 1;
    const double share = (t - before->first) / (after->first - before->first);
    return before->second + share * (after->second - before->second);
}

// A piecewise linear function peaks at an end of the interval or at a point inside it, so these
// are enough to test. For (0, 0), (10, 5), (20, 0) from 5 to 15, both ends give 2.5 and the point
// between them gives 5.
double time_series::largest_within(double begin, double end) const {
    double most = std::max(at(begin), at(end));
    for (const auto& point : points)
        if (point.first > begin && point.first < end) most = std::max(most, point.second);
    return most;
}

// Stops at the first error, so a document with several bad values reports one of them per run.
inertial_settings inertial_settings_from(const json& document, const std::string& source_name) {
    inertial_settings settings;
    const json* duration = find_key(document, "duration_s");
    if (duration == nullptr)
        throw std::invalid_argument(source_name +
                                    ": duration_s is required for the inertial model");
    settings.duration_s = number_of(*duration, source_name, "duration_s", positive);
    // An interval of 0 is allowed and equals the default: no grids between start and end.
    if (const json* interval = find_key(document, "output_interval_s"))
        settings.output_interval_s =
            number_of(*interval, source_name, "output_interval_s", non_negative);
    // Testing for an interval above 0 first keeps the division from dividing by 0, and also means
    // that the key was given, since the default is 0; the lookup for the message can therefore be
    // dereferenced. A duration_s of 3600 with an interval of 0.01 gives 360000 and is refused.
    if (settings.output_interval_s > 0 &&
        settings.duration_s / settings.output_interval_s > most_output_times)
        throw std::invalid_argument(source_name + ": output_interval_s " +
                                    quoted_config_value(*find_key(document, "output_interval_s")) +
                                    " gives more than 100000 grids in duration_s");
    const std::string manning_need = " or the name of a grid file in the case folder";
    constexpr value_range manning_range{value_sign::positive, largest_manning};
    const json* manning = find_key(document, "manning");
    if (manning == nullptr)
        throw std::invalid_argument(source_name + ": manning is required for the inertial model");
    // Empty for a string, which the first branch below takes as a file name. Either manning_file
    // or manning_value is set on return, not both.
    const std::optional<double> n = finite_number(*manning);
    if (manning->is_string())
        settings.manning_file = grid_file_name_of(*manning, source_name, "manning",
                                                  range_words(manning_range, {}) + manning_need);
    else if (n && within(*n, manning_range))
        settings.manning_value = *n;
    else
        refuse(source_name, "manning", range_words(manning_range, n) + manning_need, *manning);
    if (const json* initial = find_key(document, "initial_depth"))
        settings.initial_depth_file = grid_file_name_of(
            *initial, source_name, "initial_depth", "the name of a grid file in the case folder");
    if (const json* sources = find_key(document, "sources"))
        settings.sources = sources_of(*sources, source_name);
    if (const json* rain = find_key(document, "rain_mm_per_hour"))
        settings.rain_mm_per_hour = series_of(*rain, source_name, "rain_mm_per_hour", rain_range);
    if (const json* boundaries = find_key(document, "boundaries"))
        settings.boundaries = boundaries_of(*boundaries, source_name);
    // Above 1 the explicit step is unstable however the rest is chosen.
    if (const json* alpha = find_key(document, "alpha")) {
        // number_of settles the sign and the type; the upper limit is tested apart so that the
        // message can give both ends of the range.
        settings.alpha = number_of(*alpha, source_name, "alpha", positive);
        if (settings.alpha > 1)
            refuse(source_name, "alpha", "a number above 0 and at most 1", *alpha);
    }
    // Below 0.5 the weighting turns a face's own discharge against itself.
    if (const json* theta = find_key(document, "theta")) {
        // Any finite number is read first, so text and out-of-range numbers get different
        // messages.
        settings.theta = number_of(*theta, source_name, "theta", any_finite);
        if (settings.theta < 0.5 || settings.theta > 1)
            refuse(source_name, "theta", "a number from 0.5 to 1", *theta);
    }
    return settings;
}

}  // namespace inundra
