#include "grid/asc_header.h"

#include <algorithm>
#include <string>

#include "grid/stream_scanner.h"

namespace inundra {
namespace {

// The header lines that may follow the dimensions; dx and dy stand for cellsize where GDAL
// writes cells that are not square.
constexpr std::string_view georeference_keywords[] = {
    "xllcorner", "xllcenter", "yllcorner", "yllcenter", "cellsize", "dx", "dy", "nodata_value"};

// Lines beyond these could not be header lines of any tool's file.
constexpr int most_header_lines = 8;

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank_character(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank_character(text.back())) text.remove_suffix(1);
    return text;
}

struct split_line {
    std::string_view word;  // the first word
    std::string_view rest;  // what follows it, trimmed
};

split_line split(std::string_view line) {
    line = trim_blanks(line);
    std::size_t end = 0;
    while (end < line.size() && !is_blank_character(line[end])) ++end;
    return {line.substr(0, end), trim_blanks(line.substr(end))};
}

bool is_georeference_keyword(std::string_view word) {
    const std::string lower = keyword_in_lower_case(word);
    return std::find(std::begin(georeference_keywords), std::end(georeference_keywords), lower) !=
           std::end(georeference_keywords);
}

bool starts_a_number(std::string_view word) {
    return !word.empty() &&
           (std::string_view("0123456789+-.").find(word.front()) != std::string_view::npos);
}

}  // namespace

std::string keyword_in_lower_case(std::string_view word) {
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

asc_header_layout recognise_asc_header(std::string_view text) {
    std::vector<std::string_view> lines;
    while (lines.size() < most_header_lines && !text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    asc_header_layout layout;
    if (lines.size() < 2) return layout;
    const std::string first = keyword_in_lower_case(split(lines[0]).word);
    const std::string second = keyword_in_lower_case(split(lines[1]).word);
    const bool keywords =
        (first == "ncols" && second == "nrows") || (first == "nrows" && second == "ncols");
    if (!keywords) return layout;
    layout.nrows_first = first == "nrows";

    std::size_t next = 2;
    for (; next < lines.size(); ++next) {
        const split_line line = split(lines[next]);
        if (!is_georeference_keyword(line.word)) break;
        layout.georeference.push_back({std::string(line.word), std::string(line.rest)});
    }
    // A five-line header (no NODATA_value) counts only where the values plainly begin after
    // it; otherwise the lines up to the sixth are skipped, as a reader by position always did.
    const bool values_follow = next < lines.size() && starts_a_number(split(lines[next]).word);
    const int recognised = static_cast<int>(next);
    layout.lines = recognised >= 6 || (recognised == 5 && values_follow) ? recognised : 6;
    return layout;
}

}  // namespace inundra
