#include "grid/projection_file.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "grid/asc_header.h"

namespace inundra {
namespace {

// The keywords a coordinate system opens with in WKT 1 (OGC 01-009, ESRI's .prj) and WKT 2
// (ISO 19162), in either spelling WKT 2 allows.
constexpr std::array<std::string_view, 22> coordinate_system_keywords = {
    "projcs",        "geogcs",      "geoccs",      "vert_cs",      "vertcs",  "compd_cs",
    "local_cs",      "fitted_cs",   "projcrs",     "projectedcrs", "geogcrs", "geographiccrs",
    "geodcrs",       "geodeticcrs", "vertcrs",     "verticalcrs",  "engcrs",  "engineeringcrs",
    "parametriccrs", "timecrs",     "compoundcrs", "boundcrs",
};

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_keyword_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool holds_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && !is_white_space(c)) || byte == 0x7F;
    });
}

std::string_view without_leading_white_space(std::string_view text) {
    while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
    return text;
}

// The lower-case keyword `text` opens with and the text after its opening bracket, when it is
// a WKT element (KEYWORD [ or KEYWORD ( with white space between allowed).
std::optional<std::pair<std::string, std::string_view>> wkt_element(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && is_keyword_character(text[end])) ++end;
    std::string keyword = keyword_in_lower_case(text.substr(0, end));
    while (end < text.size() && is_white_space(text[end])) ++end;
    if (end == 0 || end == text.size() || (text[end] != '[' && text[end] != '(')) return {};
    return std::pair{std::move(keyword), text.substr(end + 1)};
}

bool is_wkt_keyword(const std::string& keyword) {
    return std::find(coordinate_system_keywords.begin(), coordinate_system_keywords.end(),
                     keyword) != coordinate_system_keywords.end();
}

// The text after a WKT element's name ("name", or 'name' in WKT 1's older form) and its comma.
std::string_view after_name(std::string_view inside) {
    inside = without_leading_white_space(inside);
    if (inside.empty() || (inside.front() != '"' && inside.front() != '\'')) return {};
    const char quote = inside.front();
    std::size_t at = 1;
    // WKT doubles a quote inside a name.
    while (at < inside.size()) {
        if (inside[at] == quote && (at + 1 == inside.size() || inside[at + 1] != quote)) break;
        at += inside[at] == quote ? 2 : 1;
    }
    inside = without_leading_white_space(inside.substr(std::min(at + 1, inside.size())));
    if (inside.empty() || inside.front() != ',') return {};
    return without_leading_white_space(inside.substr(1));
}

// Bound and compound systems nest another; a few levels are all any tool writes.
constexpr int deepest_nesting = 4;

coordinate_system_kind wkt_kind(std::string_view text, int depth) {
    const auto element = wkt_element(text);
    if (!element || depth > deepest_nesting) return coordinate_system_kind::unknown;
    const auto& [keyword, inside] = *element;
    if (keyword == "geogcs" || keyword == "geogcrs" || keyword == "geographiccrs" ||
        keyword == "geodcrs" || keyword == "geodeticcrs")
        return coordinate_system_kind::geographic;
    if (keyword == "projcs" || keyword == "projcrs" || keyword == "projectedcrs")
        return coordinate_system_kind::projected;
    if (keyword == "compd_cs" || keyword == "compoundcrs")
        return wkt_kind(after_name(inside), depth + 1);
    if (keyword == "boundcrs") {
        const auto source = wkt_element(without_leading_white_space(inside));
        if (source && source->first == "sourcecrs")
            return wkt_kind(without_leading_white_space(source->second), depth + 1);
    }
    return coordinate_system_kind::unknown;
}

coordinate_system_kind projjson_kind(const nlohmann::json& crs, int depth) {
    if (!crs.is_object() || depth > deepest_nesting) return coordinate_system_kind::unknown;
    const auto type = crs.find("type");
    if (type == crs.end() || !type->is_string()) return coordinate_system_kind::unknown;
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "GeographicCRS" || name == "GeodeticCRS") return coordinate_system_kind::geographic;
    if (name == "ProjectedCRS") return coordinate_system_kind::projected;
    if (name == "BoundCRS" && crs.contains("source_crs"))
        return projjson_kind(crs["source_crs"], depth + 1);
    const auto components = crs.find("components");
    if (name == "CompoundCRS" && components != crs.end() && components->is_array() &&
        !components->empty())
        return projjson_kind(components->front(), depth + 1);
    return coordinate_system_kind::unknown;
}

bool is_projjson_crs(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    const auto type = document.find("type");
    return type != document.end() && type->is_string() &&
           type->get_ref<const std::string&>().ends_with("CRS");
}

// The text as both readers take it: no control characters but tab and line ends, then
// without a UTF-8 byte order mark and leading white space; nothing when it fails that.
std::optional<std::string_view> readable_text(std::string_view text) {
    if (holds_control_characters(text)) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return without_leading_white_space(text);
}

}  // namespace

bool is_coordinate_system(std::string_view text) {
    const std::optional<std::string_view> readable = readable_text(text);
    if (!readable) return false;
    if (const auto element = wkt_element(*readable)) return is_wkt_keyword(element->first);
    return readable->starts_with('{') &&
           is_projjson_crs(nlohmann::json::parse(*readable, nullptr, false));
}

coordinate_system_kind coordinate_system_kind_of(std::string_view text) {
    if (!is_coordinate_system(text)) return coordinate_system_kind::unknown;
    const std::string_view readable = *readable_text(text);
    if (readable.starts_with('{'))
        return projjson_kind(nlohmann::json::parse(readable, nullptr, false), 0);
    return wkt_kind(readable, 0);
}

projection_file read_projection_file(const std::string& path,
                                     const platform::interrupt_check& on_interrupt) {
    if (!platform::path_exists(path)) return {};
    const auto not_copied = [&](const std::string& reason) {
        return projection_file{
            std::nullopt, "Warning: " + path + " is not copied beside the output grids: " + reason};
    };
    std::string text, reason;
    platform::read_options options;
    options.limit = most_projection_bytes + 1;  // one more tells a larger file from one that ends
    options.regular_files_only = true;
    options.on_interrupt = on_interrupt;
    if (!platform::read_file(path, text, reason, options)) return not_copied(reason);
    if (text.size() > most_projection_bytes)
        return not_copied("larger than " + std::to_string(most_projection_bytes) + " bytes");
    if (!is_coordinate_system(text))
        return not_copied("it holds no coordinate system (WKT such as PROJCS[...] or PROJJSON)");
    return {std::move(text), std::nullopt};
}

}  // namespace inundra
