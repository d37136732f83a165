#include "run/record_config.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace inundra {
namespace {

using json = nlohmann::json;

// Enough of a bad value to recognise it in a message.
std::string shown(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return text.size() > 80 ? text.substr(0, 80) + "..." : text;
}

[[noreturn]] void refuse(const std::string& source_name, const std::string& what) {
    throw std::invalid_argument(source_name + ": " + what);
}

void refuse_unknown_keys(const json& object, const std::set<std::string>& known,
                         const std::string& source_name, const std::string& owner) {
    for (const auto& [key, value] : object.items()) {
        if (known.count(key) == 0) {
            std::string names;
            for (const std::string& name : known) names += (names.empty() ? "" : ", ") + name;
            refuse(source_name,
                   owner + " has no key " + shown(json(key)) + " (its keys: " + names + ")");
        }
    }
}

std::optional<int64_t> whole_number(const json& value) {
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= uint64_t{INT64_MAX}
                   ? std::optional<int64_t>(static_cast<int64_t>(value.get<uint64_t>()))
                   : std::nullopt;
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == std::floor(number) && std::abs(number) < 9.0e18)
            return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::optional<float> threshold_from(const json& document, const std::string& source_name) {
    const auto found = document.find("flood_maps");
    if (found == document.end()) return std::nullopt;
    if (!found->is_object())
        refuse(source_name, "flood_maps must be an object such as {\"threshold_m\": 0.01}, not " +
                                shown(*found));
    refuse_unknown_keys(*found, {"threshold_m"}, source_name, "flood_maps");
    const auto threshold = found->find("threshold_m");
    if (threshold == found->end())
        refuse(source_name,
               "flood_maps needs threshold_m, the depth in metres above which a "
               "cell counts as wet");
    if (!threshold->is_number() || !std::isfinite(threshold->get<double>()) ||
        threshold->get<double>() < 0.0) {
        refuse(source_name, "flood_maps: threshold_m must be a depth in metres, 0 or more, not " +
                                shown(*threshold));
    }
    // Depths are float32; each is compared with the float nearest the threshold.
    return static_cast<float>(threshold->get<double>());
}

// Names head the columns of gauges.csv beside "step" (and "time_s" where `timed`): plain text a
// CSV reader takes as it is.
void check_gauge_name(const std::string& name, const std::string& source_name,
                      const std::string& gauge, bool timed) {
    if (name.empty()) refuse(source_name, gauge + ": its name must not be empty");
    for (const char c : name) {
        if (c == ',' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            refuse(source_name, gauge +
                                    ": its name must hold no comma, quote or control "
                                    "character (it heads a column of gauges.csv)");
    }
    if (name == "step")
        refuse(source_name, gauge + ": \"step\" names the step column of gauges.csv");
    if (timed && name == "time_s")
        refuse(source_name, gauge + ": \"time_s\" names the time column of gauges.csv");
}

gauge_config gauge_from(const json& item, std::size_t index, const std::string& source_name,
                        bool timed) {
    const std::string position = "gauges[" + std::to_string(index) + "]";
    if (!item.is_object())
        refuse(source_name, position +
                                " must be an object such as {\"name\": \"bridge\", "
                                "\"x\": 512.5, \"y\": 780.0}, not " +
                                shown(item));
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string())
        refuse(source_name, position + " needs a name (a string)");
    gauge_config gauge;
    gauge.name = name->get<std::string>();
    const std::string label = "gauge " + shown(*name);
    refuse_unknown_keys(item, {"name", "x", "y", "row", "col"}, source_name, label);
    check_gauge_name(gauge.name, source_name, label, timed);
    const bool map = item.contains("x") || item.contains("y");
    const bool cell = item.contains("row") || item.contains("col");
    if (map == cell || (map && !(item.contains("x") && item.contains("y"))) ||
        (cell && !(item.contains("row") && item.contains("col")))) {
        refuse(source_name, label + " needs either x and y (map coordinates) or row and col");
    }
    gauge.by_map_coordinates = map;
    if (map) {
        for (const char* key : {"x", "y"}) {
            const json& value = item.at(key);
            if (!value.is_number() || !std::isfinite(value.get<double>()))
                refuse(source_name, label + ": " + key + " must be a number, not " + shown(value));
        }
        gauge.x = item.at("x").get<double>();
        gauge.y = item.at("y").get<double>();
    } else {
        for (const char* key : {"row", "col"}) {
            const std::optional<int64_t> value = whole_number(item.at(key));
            if (!value || *value < 0)
                refuse(source_name, label + ": " + key +
                                        " must be a whole number, 0 or more, not " +
                                        shown(item.at(key)));
        }
        gauge.row = *whole_number(item.at("row"));
        gauge.col = *whole_number(item.at("col"));
    }
    return gauge;
}

std::vector<gauge_config> gauges_from(const json& document, const std::string& source_name,
                                      bool timed) {
    std::vector<gauge_config> gauges;
    const auto found = document.find("gauges");
    if (found == document.end()) return gauges;
    if (!found->is_array())
        refuse(source_name,
               "gauges must be a list of gauges such as [{\"name\": \"bridge\", "
               "\"x\": 512.5, \"y\": 780.0}], not " +
                   shown(*found));
    std::set<std::string> names;
    for (std::size_t k = 0; k < found->size(); ++k) {
        gauges.push_back(gauge_from((*found)[k], k, source_name, timed));
        if (!names.insert(gauges.back().name).second)
            refuse(source_name, "gauge " + shown(json(gauges.back().name)) +
                                    " is named twice; each heads its own column of gauges.csv");
    }
    return gauges;
}

int64_t gauge_interval_from(const json& document, const std::string& source_name) {
    const auto found = document.find("gauge_interval");
    if (found == document.end()) return 1;
    const std::optional<int64_t> interval = whole_number(*found);
    if (!interval || *interval < 1)
        refuse(source_name,
               "gauge_interval must be a whole number of steps, 1 or more, not " + shown(*found));
    return *interval;
}

}  // namespace

record_config read_record_config(const json& document, const std::string& source_name, bool timed) {
    record_config config;
    if (!document.is_object()) return config;
    config.threshold = threshold_from(document, source_name);
    config.gauges = gauges_from(document, source_name, timed);
    config.gauge_interval = gauge_interval_from(document, source_name);
    return config;
}

}  // namespace inundra
