#include "grid/asc_header.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "grid/stream_scanner.h"

namespace inundra {
namespace {

constexpr int64_t max_cells = std::numeric_limits<int32_t>::max();

// The header lines that may follow the dimensions; dx and dy stand for cellsize where GDAL
// writes cells that are not square.
constexpr std::string_view georeference_keywords[] = {
    "xllcorner", "xllcenter", "yllcorner", "yllcenter", "cellsize", "dx", "dy", "nodata_value"};

// Lines beyond these could not be header lines of any tool's file.
constexpr std::size_t most_header_lines = 8;

struct text_line {
    std::string_view text;
    bool whole;  // its line end, or the end of the file, has been read
};

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank_character(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank_character(text.back())) text.remove_suffix(1);
    return text;
}

struct split_line {
    std::string_view word;  // the first word
    std::string_view rest;  // what follows it, trimmed
    bool word_ends;         // a blank follows the word within the text
};

split_line split(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size() && is_blank_character(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !is_blank_character(line[end])) ++end;
    return {line.substr(begin, end - begin), trim_blanks(line.substr(end)), end < line.size()};
}

bool is_georeference_keyword(std::string_view word) {
    const std::string lower = keyword_in_lower_case(word);
    return std::find(std::begin(georeference_keywords), std::end(georeference_keywords), lower) !=
           std::end(georeference_keywords);
}

// Whether a word of which only the start has been read may still be a keyword.
bool may_become_georeference_keyword(std::string_view start) {
    const std::string lower = keyword_in_lower_case(start);
    return std::any_of(std::begin(georeference_keywords), std::end(georeference_keywords),
                       [&](std::string_view keyword) { return keyword.starts_with(lower); });
}

std::vector<text_line> first_lines(std::string_view text, bool file_ends_here) {
    std::vector<text_line> lines;
    while (lines.size() < most_header_lines && !text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back({text, file_ends_here});
            break;
        }
        lines.push_back({text.substr(0, end), true});
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct scanned_dimension {
    int64_t value = 0;  // a dimension the text never reaches stays 0
    bool out_of_range = false;
};

scanned_dimension scan_dimension(stream_scanner& scanner) {
    scanned_dimension dimension;
    skip_word(scanner);
    scan_integer(scanner, dimension.value, dimension.out_of_range);
    return dimension;
}

int32_t checked_dimension(const scanned_dimension& dimension, const char* name,
                          const std::string& source_name) {
    if (dimension.out_of_range || dimension.value > std::numeric_limits<int32_t>::max() ||
        dimension.value < std::numeric_limits<int32_t>::min()) {
        throw std::length_error(source_name + ": " + name +
                                " is outside the range of a 32-bit integer");
    }
    return static_cast<int32_t>(dimension.value);
}

void check_cell_count(const asc_header& header, const std::string& source_name) {
    const int64_t cells = int64_t{header.ncols} * header.nrows;
    if (cells < 0) {
        throw std::length_error(source_name + ": vector too long (ncols " +
                                std::to_string(header.ncols) + " x nrows " +
                                std::to_string(header.nrows) + " is negative)");
    }
    if (header.ncols < 0 || header.nrows < 0) {
        throw std::length_error(source_name + ": negative grid dimensions (ncols " +
                                std::to_string(header.ncols) + ", nrows " +
                                std::to_string(header.nrows) + ")");
    }
    if (cells > max_cells) {
        throw std::length_error(source_name + ": ncols x nrows = " + std::to_string(cells) +
                                " cells, more than the 2147483647 a grid can hold");
    }
}

}  // namespace

std::string keyword_in_lower_case(std::string_view word) {
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

std::optional<asc_header> parse_asc_header(std::string_view text, bool file_ends_here,
                                           const std::string& source_name) {
    stream_scanner scanner = make_scanner(text);
    const scanned_dimension first = scan_dimension(scanner);
    const scanned_dimension second = scan_dimension(scanner);
    // A read that stopped at the end of the text may go on in what follows.
    if (!file_ends_here && scanner.next == scanner.end) return std::nullopt;

    const std::vector<text_line> lines = first_lines(text, file_ends_here);
    if (!file_ends_here && (lines.size() < 2 || !lines[1].whole)) return std::nullopt;
    bool nrows_first = false;
    bool keywords = false;
    if (lines.size() >= 2) {
        const std::string one = keyword_in_lower_case(split(lines[0].text).word);
        const std::string two = keyword_in_lower_case(split(lines[1].text).word);
        keywords = (one == "ncols" && two == "nrows") || (one == "nrows" && two == "ncols");
        nrows_first = keywords && one == "nrows";
    }

    asc_header header;
    header.ncols = checked_dimension(nrows_first ? second : first, "ncols", source_name);
    header.nrows = checked_dimension(nrows_first ? first : second, "nrows", source_name);
    check_cell_count(header, source_name);
    if (!keywords) return header;

    for (std::size_t next = 2; next < most_header_lines; ++next) {
        if (next == lines.size()) {
            if (file_ends_here) break;
            return std::nullopt;  // the next line has not been read yet
        }
        const split_line line = split(lines[next].text);
        if (!lines[next].whole && !line.word_ends) {
            if (may_become_georeference_keyword(line.word)) return std::nullopt;
            break;
        }
        if (!is_georeference_keyword(line.word)) break;
        if (!lines[next].whole) return std::nullopt;
        header.georeference.push_back({std::string(line.word), std::string(line.rest)});
    }
    return header;
}

asc_header read_asc_header(const std::string& path, const platform::interrupt_check& on_interrupt) {
    std::optional<asc_header> header;
    platform::read_options options;
    options.limit = most_header_bytes + 1;  // one more tells a longer file from one that ends
    options.on_interrupt = on_interrupt;
    options.enough = [&](std::string_view so_far) {
        header = parse_asc_header(so_far, false, path);
        return header.has_value();
    };
    std::string text, reason;
    if (!platform::read_file(path, text, reason, options))
        throw std::runtime_error("cannot read grid file '" + path + "': " + reason);
    if (header) return std::move(*header);
    if (text.size() > most_header_bytes) {
        throw std::length_error(path + ": the header does not end within the first " +
                                std::to_string(most_header_bytes) +
                                " bytes; is this an ASCII grid file?");
    }
    return *parse_asc_header(text, true, path);
}

}  // namespace inundra
