#include "grid/georeference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "grid/name_beside.h"
#include "grid/projection_file.h"

namespace inundra {
namespace {

bool is_one_of(const std::string& keyword, std::initializer_list<const char*> names) {
    const std::string lower = keyword_in_lower_case(keyword);
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return lower == name; });
}

bool is_nodata(const header_line& line) { return is_one_of(line.keyword, {"nodata_value"}); }

// Whether a decimal number whose magnitude a double cannot hold is below 1 (it underflows)
// rather than above (it overflows): whether its first digit that is not 0 stands for a negative
// power of ten.
bool is_below_one(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    const std::size_t exponent_mark = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, exponent_mark);
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_of("123456789");
    if (first == std::string_view::npos) return true;  // zero
    // The power of ten of that digit, without the exponent; the exponent only adds to it.
    int64_t power = first < point ? static_cast<int64_t>(point - first) - 1
                                  : -static_cast<int64_t>(first - point);
    if (exponent_mark != std::string_view::npos) {
        std::string_view exponent = number.substr(exponent_mark + 1);
        const bool negative = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix(1);
        int64_t magnitude = 0;
        for (const char digit : exponent)  // saturates: beyond 10^15 the answer is plain
            magnitude = std::min<int64_t>(magnitude * 10 + (digit - '0'), int64_t{1} << 50);
        power += negative ? -magnitude : magnitude;
    }
    return power < 0;
}

}  // namespace

std::optional<double> header_number(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    if (!text.empty() && *begin == '+') ++begin;  // from_chars takes a '-' only
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (end != text.data() + text.size() || begin == end) return std::nullopt;
    if (error == std::errc::result_out_of_range && is_below_one({begin, end}))
        return *begin == '-' ? -0.0 : 0.0;
    if (error != std::errc{}) return std::nullopt;
    return value;
}

std::optional<double> georeference::nodata() const {
    for (const georeference_line& line : lines)
        if (is_nodata(line.text)) return line.value;
    return std::nullopt;
}

std::vector<header_line> georeference::header_lines(
    const std::optional<std::string>& nodata_text) const {
    std::vector<header_line> out;
    for (const georeference_line& line : lines) {
        header_line written = line.text;
        if (nodata_text && is_nodata(written)) written.value = *nodata_text;
        out.push_back(std::move(written));
    }
    return out;
}

georeference read_georeference(const asc_header& header, const std::string& dem_path,
                               const platform::interrupt_check& on_interrupt) {
    const auto has = [&](std::initializer_list<const char*> names) {
        return std::any_of(header.georeference.begin(), header.georeference.end(),
                           [&](const header_line& line) { return is_one_of(line.keyword, names); });
    };
    if (!has({"xllcorner", "xllcenter"}) || !has({"yllcorner", "yllcenter"}) ||
        !has({"cellsize", "dx"})) {
        throw std::invalid_argument(
            dem_path +
            ": keep_georeference needs the grid's xllcorner or xllcenter, yllcorner or "
            "yllcenter and cellsize lines, and this header has not all of them");
    }
    // GDAL places an ASCII grid by both corners or both centres and a .hdr by each line alone,
    // so a corner beside a centre would put the .asc and the .flt of one run in two places.
    const auto spelt = [&](const char* name) -> std::string {
        for (const header_line& line : header.georeference)
            if (is_one_of(line.keyword, {name})) return line.keyword;
        return {};
    };
    const std::string x_corner = spelt("xllcorner"), x_centre = spelt("xllcenter");
    const std::string y_corner = spelt("yllcorner"), y_centre = spelt("yllcenter");
    std::string mixed;
    if (!x_corner.empty() && !x_centre.empty()) {
        mixed = "both " + x_corner + " and " + x_centre;
    } else if (!y_corner.empty() && !y_centre.empty()) {
        mixed = "both " + y_corner + " and " + y_centre;
    } else if (x_corner.empty() != y_corner.empty()) {
        mixed = (x_corner.empty() ? x_centre : x_corner) + " with " +
                (y_corner.empty() ? y_centre : y_corner);
    }
    if (!mixed.empty()) {
        throw std::invalid_argument(
            dem_path +
            ": keep_georeference needs both corner lines (xllcorner, yllcorner) or both centre "
            "lines (xllcenter, yllcenter), and this header has " +
            mixed);
    }
    georeference result;
    for (const header_line& line : header.georeference) {
        const std::optional<double> value = header_number(line.value);
        const bool size = is_one_of(line.keyword, {"cellsize", "dx", "dy"});
        const bool usable =
            value && (is_nodata(line) || std::isfinite(*value)) && (!size || *value > 0);
        if (!usable) {
            throw std::invalid_argument(dem_path + ": keep_georeference needs a number for " +
                                        line.keyword + (size ? " above 0" : "") + ", not '" +
                                        line.value + "'");
        }
        result.lines.push_back({line, *value});
    }
    projection_file projection =
        read_projection_file(projection_name_beside(dem_path), on_interrupt);
    result.projection = std::move(projection.text);
    result.projection_warning = std::move(projection.warning);
    return result;
}

std::string projection_name_beside(const std::string& asc_name) {
    return name_beside(asc_name, ".prj");
}

void write_projection(const std::string& projection, const platform::folder_handle& folder,
                      const std::string& asc_name) {
    const std::string name = projection_name_beside(asc_name);
    platform::replacement_file file(folder, name, "projection file");
    file.write(projection);
    file.commit();
}

}  // namespace inundra
