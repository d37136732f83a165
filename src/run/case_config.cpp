#include "run/case_config.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 12,
              "config.json error texts are those of nlohmann JSON 3.12");

namespace inundra {
namespace {

using json = nlohmann::json;

// Enough of a bad value to recognise it in a message.
constexpr std::size_t most_quoted_characters = 80;

std::string dumped(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The JSON text of `value`, cut after about `limit` characters with "...", valid UTF-8. Made
// without recursion (the library's own dump recurses, and a value nested 80,000 deep in a
// 160 KB file overflows the stack), and each string is cut before it is quoted.
std::string quoted_for_message(const json& value, std::size_t limit) {
    struct open_container {
        const json* container;
        json::const_iterator next;
        bool first;
    };
    std::vector<open_container> open;
    std::string out;
    bool cut_short = false;  // a string or key was cut
    auto cut = [&](const std::string& text) {
        cut_short |= text.size() > limit;
        return text.substr(0, limit);
    };
    const json* pending = &value;
    while (out.size() < limit || (pending == nullptr && open.empty())) {
        if (pending != nullptr) {
            const json& item = *pending;
            pending = nullptr;
            if (item.is_structured()) {
                out += item.is_array() ? '[' : '{';
                open.push_back({&item, item.cbegin(), true});
            } else if (item.is_string()) {
                out += dumped(cut(item.get_ref<const std::string&>()));
            } else {
                out += dumped(item);
            }
            continue;
        }
        if (open.empty()) {
            if (!cut_short && out.size() <= limit) return out;  // all of it
            break;
        }
        open_container& top = open.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_array() ? ']' : '}';
            open.pop_back();
            continue;
        }
        if (!top.first) out += ',';
        top.first = false;
        if (top.container->is_object()) out += dumped(cut(top.next.key())) + ':';
        pending = &*top.next;
        ++top.next;
    }
    // Cut on a character boundary: never inside a UTF-8 sequence.
    std::size_t end = std::min(limit, out.size());
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    return out.substr(0, end) + "...";
}

// A count the 32-bit step counter cannot hold would wrap or be undefined: refuse it. Anything
// else follows the library's value() rules (a float is truncated toward zero).
void refuse_num_steps_beyond_32_bits(const json& document, const std::string& source_name) {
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

bool keep_georeference_from(const json& document, const std::string& source_name) {
    if (!document.is_object()) return false;
    const auto found = document.find("keep_georeference");
    if (found == document.end()) return false;
    if (!found->is_boolean()) {
        throw std::invalid_argument(source_name +
                                    ": keep_georeference must be true or false, not " +
                                    quoted_for_message(*found, most_quoted_characters));
    }
    return found->get<bool>();
}

grid_file_format output_format_from(const json& document, const std::string& source_name) {
    if (!document.is_object()) return grid_file_format::asc;
    const auto found = document.find("output_format");
    if (found == document.end() || *found == "asc") return grid_file_format::asc;
    if (*found == "flt") return grid_file_format::flt;
    throw std::invalid_argument(source_name + ": output_format must be \"asc\" or \"flt\", not " +
                                quoted_for_message(*found, most_quoted_characters));
}

int64_t snapshot_interval_from(const json& document, const std::string& source_name) {
    if (!document.is_object()) return default_snapshot_interval;
    const auto found = document.find("snapshot_interval");
    if (found == document.end()) return default_snapshot_interval;
    // A JSON number may be written 7 or 7.0 or 7e0; every one of them is a whole number.
    if (found->is_number_unsigned())
        return static_cast<int64_t>(
            std::min<uint64_t>(found->get<uint64_t>(), longest_snapshot_interval));
    if (found->is_number_integer() && found->get<int64_t>() >= 0)
        return std::min<int64_t>(found->get<int64_t>(), longest_snapshot_interval);
    if (found->is_number_float()) {
        const double interval = found->get<double>();
        if (interval >= 0 && interval == std::floor(interval))
            return interval >= static_cast<double>(longest_snapshot_interval)
                       ? longest_snapshot_interval
                       : static_cast<int64_t>(interval);
    }
    throw std::invalid_argument(source_name +
                                ": snapshot_interval must be a whole number of steps, 0 or more, "
                                "not " +
                                quoted_for_message(*found, most_quoted_characters));
}

bool is_one_of(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

flood_model_kind model_from(const json& document, const std::string& source_name) {
    if (!document.is_object()) return flood_model_kind::diffusion;
    const auto found = document.find("model");
    if (found == document.end() || *found == "diffusion") return flood_model_kind::diffusion;
    if (*found == "inertial") return flood_model_kind::inertial;
    throw std::invalid_argument(source_name +
                                ": model must be \"diffusion\" or \"inertial\", not " +
                                quoted_for_message(*found, most_quoted_characters));
}

// A key of one model given to the other would be ignored, and the run would not be the one
// the user meant.
void refuse_keys_of_the_other_model(const json& document, flood_model_kind model,
                                    const std::string& source_name) {
    if (!document.is_object()) return;
    const bool inertial = model == flood_model_kind::inertial;
    const std::vector<std::string>& foreign = inertial ? diffusion_only_keys : inertial_only_keys;
    for (const auto& [key, value] : document.items()) {
        if (is_one_of(foreign, key)) {
            throw std::invalid_argument(source_name + ": " + key + " is a key of the " +
                                        (inertial ? "diffusion" : "inertial") +
                                        " model, and this case runs the " +
                                        (inertial ? "inertial" : "diffusion") + " model");
        }
    }
}

std::vector<std::string> unknown_keys_of(const json& document, flood_model_kind model) {
    std::vector<std::string> unknown;
    if (!document.is_object()) return unknown;
    for (const auto& [key, value] : document.items()) {
        if (key != "model" && !is_one_of(known_keys_of(model), key))
            unknown.push_back(quoted_for_message(json(key), most_quoted_characters));
    }
    return unknown;
}

}  // namespace

case_config parse_case_config(std::string_view text, const std::string& source_name) {
    std::istringstream stream{std::string(text)};
    case_config config;
    try {
        json document;
        stream >> document;  // one value; anything after it is not read
        config.model = model_from(document, source_name);
        refuse_keys_of_the_other_model(document, config.model, source_name);
        if (config.model == flood_model_kind::inertial) {
            config.inertial = inertial_settings_from(document, source_name);
            config.num_steps = 0;
            config.snapshot_interval = 0;
        }
        refuse_num_steps_beyond_32_bits(document, source_name);
        try {
            if (config.model == flood_model_kind::diffusion)
                config.num_steps = document.value("num_steps", default_num_steps);
        } catch (const json::type_error& error) {
            if (!document.is_object()) throw;  // about the document, not num_steps
            // The library's text does not say which value it means.
            throw std::runtime_error(source_name + ": num_steps: " + error.what());
        }
        config.keep_georeference = keep_georeference_from(document, source_name);
        config.output_format = output_format_from(document, source_name);
        if (config.model == flood_model_kind::diffusion)
            config.snapshot_interval = snapshot_interval_from(document, source_name);
        config.record =
            read_record_config(document, source_name, config.model == flood_model_kind::inertial);
        config.unknown_keys = unknown_keys_of(document, config.model);
    } catch (const json::exception& error) {
        throw std::runtime_error(source_name + ": " + error.what());
    }
    return config;
}

case_config read_case_config(const std::string& config_path,
                             const platform::interrupt_check& on_interrupt) {
    std::string text, reason;
    platform::read_options options;
    options.limit = most_config_bytes + 1;  // one more tells a larger file from one that ends
    options.on_interrupt = on_interrupt;
    if (!platform::read_file(config_path, text, reason, options))
        return parse_case_config({}, config_path + ": " + reason);
    if (text.size() > most_config_bytes) {
        throw std::length_error(config_path + ": larger than " + std::to_string(most_config_bytes) +
                                " bytes; is this a case configuration?");
    }
    return parse_case_config(text, config_path);
}

const std::vector<std::string>& known_keys_of(flood_model_kind model) {
    return model == flood_model_kind::inertial ? known_inertial_config_keys : known_config_keys;
}

std::string quoted_config_value(const json& value) {
    return quoted_for_message(value, most_quoted_characters);
}

std::string unknown_key_warning(const std::string& config_path, const std::string& quoted_key,
                                const std::vector<std::string>& known_keys) {
    std::string known;
    for (const std::string& key : known_keys) known += (known.empty() ? "" : ", ") + key;
    return "Warning: " + config_path + ": unknown key " + quoted_key +
           " is ignored (known keys: " + known + ")";
}

}  // namespace inundra
