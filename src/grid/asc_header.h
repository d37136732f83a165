// The header of an ASCII grid file as GIS tools write it: the keywords in any letter case, ncols
// and nrows in either order, the georeference lines after them. Where the keywords are not
// recognised the first two lines give the dimensions by position. A run reads nothing of
// dem.asc but its header; the writer is asc_writer.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace inundra {

// A header line that places a grid on the ground (xllcorner, cellsize, NODATA_value, ...),
// its keyword and value as the file wrote them.
struct header_line {
    std::string keyword;
    std::string value;
};

struct asc_header {
    int32_t ncols = 0;
    int32_t nrows = 0;
    // The lines after the dimensions whose keywords were recognised, in file order.
    std::vector<header_line> georeference;
};

// No header of any tool's file comes near this; a file whose header does not end within it is
// refused instead of read on.
constexpr std::size_t most_header_bytes = 64 * 1024;

// The header at the start of `text`, or nothing when `text` stops before the header can be
// told apart and the file goes on (`file_ends_here` false). Dimensions are read as a C++ stream
// reads `word int word int`: a failed read leaves them 0. Throws std::length_error naming
// `source_name` for negative dimensions or cell counts, over 2^31 - 1 cells, or a dimension
// beyond 32 bits.
std::optional<asc_header> parse_asc_header(std::string_view text, bool file_ends_here,
                                           const std::string& source_name);

// Reads the file only as far as its header goes. Throws std::runtime_error naming the file when
// it cannot be read, std::length_error when no header ends within most_header_bytes, and the
// errors of parse_asc_header.
asc_header read_asc_header(const std::string& path, const platform::interrupt_check& on_interrupt);

// A header keyword as the reader compares it: in lower case ("NODATA_value" -> "nodata_value").
std::string keyword_in_lower_case(std::string_view word);

}  // namespace inundra
