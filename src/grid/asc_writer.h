// Writing ASCII grid files: the dimensions, the georeference lines, then the values row by row
// in the "%g" form. The header reader is asc_header.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grid/asc_header.h"
#include "grid/cell_box.h"
#include "grid/grid_window.h"
#include "platform/files.h"

namespace inundra {

// The most bytes the text of one row of `ncols` values can take.
std::size_t most_row_text_bytes(int32_t ncols);
// Writes the file text of rows [row_begin, row_end) of an ncols-wide grid (no header) from
// `out` on, which has room for most_row_text_bytes(ncols) per row; returns the end.
char* format_asc_rows(char* out, const grid_window& grid, int32_t ncols, int32_t row_begin,
                      int32_t row_end);
// Appends the file text of rows [row_begin, row_end) of a grid (no header).
void append_asc_rows(std::string& out, const float* values, int32_t ncols, int32_t row_begin,
                     int32_t row_end);
// The dimensions, then `georeference` as given, or without it the fixed lines
// "xllcorner 0", "yllcorner 0", "cellsize 1.0", "NODATA_value -9999".
void append_asc_header(std::string& out, int32_t ncols, int32_t nrows,
                       const std::vector<header_line>* georeference = nullptr);

// Writes grids of one shape. What every file needs is allocated when it is made, so that a run
// can make it before it touches its output folder and no file then waits on memory it may not
// get; a MemoryError names what did not fit. The text of further blocks, for more workers, is
// taken at the first write where memory allows.
class asc_grid_writer {
   public:
    asc_grid_writer(int32_t ncols, int32_t nrows);

    // Writes `name` in `folder` through a temporary file renamed into place only once every
    // byte is written and the file closed; throws std::runtime_error naming the file otherwise.
    // Rows outside the window's box are written without looking at them.
    void write(const grid_window& grid, const platform::folder_handle& folder,
               const std::string& name, const std::vector<header_line>* georeference = nullptr);

    // The threads that write() gives the text of `grid` to: one for a single block of wet rows.
    int32_t workers_for(const grid_window& grid) const;

   private:
    // Allocates buffers up to the first `wanted` where memory allows.
    void add_buffers(int32_t wanted);
    void write_dry_rows(platform::replacement_file& file, int32_t count);
    void write_rows(platform::replacement_file& file, const grid_window& grid, int32_t row_begin,
                    int32_t row_end);

    int32_t ncols_;
    int32_t nrows_;
    int32_t rows_per_block_;
    std::size_t block_bytes_ = 0;                   // the most text one block can take
    std::vector<std::unique_ptr<char[]>> buffers_;  // one block's text per worker
    int32_t ready_ = 0;                             // buffers allocated, from the first on
    std::vector<std::string_view> texts_;           // what each buffer holds now
    std::string dry_rows_;  // the text of whole dry rows, written as it is for dry stretches
};

}  // namespace inundra
