// ASCII grid files (a header of dimensions and georeference, then the values row by row):
// reading and writing.
// Parsing works on text in memory so that every layout can be tested on a literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "grid/grid.h"

namespace inundra {

// Reads the grid the way a C++ text stream would (`>>` into int and float): failures are
// sticky, missing cells stay 0, values past ncols * nrows are ignored, CR counts as blank.
// Throws std::length_error "vector too long" for a negative cell count and a clear
// std::length_error (naming `source_name`) for negative dimensions or over 2^31 - 1 cells.
grid parse_asc_grid(std::string_view text, const std::string& source_name);

// Throws std::runtime_error naming the file when it cannot be opened or read.
grid read_asc_grid(const std::string& path);

// The most bytes the text of one row of `ncols` values can take.
std::size_t most_row_text_bytes(int32_t ncols);
// Writes the file text of rows [row_begin, row_end) of a grid (no header) from `out` on, which
// has room for most_row_text_bytes(ncols) per row; returns the end.
char* format_asc_rows(char* out, const float* values, int32_t ncols, int32_t row_begin,
                      int32_t row_end);
// Appends the file text of rows [row_begin, row_end) of a grid (no header).
void append_asc_rows(std::string& out, const float* values, int32_t ncols, int32_t row_begin,
                     int32_t row_end);
// The dimensions, then `georeference` as given, or without it the fixed lines
// "xllcorner 0", "yllcorner 0", "cellsize 1.0", "NODATA_value -9999".
void append_asc_header(std::string& out, int32_t ncols, int32_t nrows,
                       const std::vector<header_line>* georeference = nullptr);

// Writes through a temporary file in the same folder, renamed into place only once every
// byte is written and the file closed; throws std::runtime_error naming `path` otherwise.
void write_asc_grid(const float* values, int32_t ncols, int32_t nrows, const std::string& path,
                    const std::vector<header_line>* georeference = nullptr);

}  // namespace inundra
