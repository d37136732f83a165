#include "grid/projection_file.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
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

bool opens_with_wkt_keyword(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && is_keyword_character(text[end])) ++end;
    const std::string keyword = keyword_in_lower_case(text.substr(0, end));
    if (std::find(coordinate_system_keywords.begin(), coordinate_system_keywords.end(), keyword) ==
        coordinate_system_keywords.end())
        return false;
    while (end < text.size() && is_white_space(text[end])) ++end;
    return end < text.size() && (text[end] == '[' || text[end] == '(');
}

bool is_projjson_crs(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return false;
    const auto type = document.find("type");
    return type != document.end() && type->is_string() &&
           type->get_ref<const std::string&>().ends_with("CRS");
}

}  // namespace

bool is_coordinate_system(std::string_view text) {
    if (holds_control_characters(text)) return false;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
    return opens_with_wkt_keyword(text) || (text.starts_with('{') && is_projjson_crs(text));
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
