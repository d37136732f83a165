// Writing ASCII grid files: the dimensions, the georeference lines, then the values row by row
// in the "%g" form. The header reader is asc_header.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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
    asc_grid_writer(asc_grid_writer&& other) noexcept;
    asc_grid_writer(const asc_grid_writer&) = delete;
    asc_grid_writer& operator=(const asc_grid_writer&) = delete;

    // Writes `name` in `folder` through a temporary file renamed into place only once every
    // byte is written, `before_commit` has returned and the file is closed; throws
    // std::runtime_error naming the file otherwise. Rows outside the window's box are written
    // without looking at them.
    void write(const grid_window& grid, const platform::folder_handle& folder,
               const std::string& name, const std::vector<header_line>* georeference = nullptr,
               const std::function<void()>& before_commit = {});

    // The threads that write() gives the text of `grid` to: one for a single block of wet rows.
    int32_t workers_for(const grid_window& grid) const;

    // One file at a time: its text is formatted on the threads that wait for it, which gain
    // more than a second file would (a binary grid's bytes gain from one, see flt_writer.h).
    bool writes_two_at_once() const { return false; }

    // Formats blocks of the file that write() is writing on another thread, if it is at its wet
    // rows, until none is left to take: a thread that would wait for that file helps instead.
    void help_format();

   private:
    // A block's text, formatted by whichever thread took the block, written by write() alone.
    struct block_text {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::atomic<int32_t> holds{-1};  // the block it holds once formatted
    };

    // Allocates buffers up to the first `wanted` where memory allows.
    void add_buffers(int32_t wanted);
    void write_dry_rows(platform::replacement_file& file, int32_t count);
    void write_rows(platform::replacement_file& file, const grid_window& grid, int32_t row_begin,
                    int32_t row_end);
    void write_blocks_in_order(platform::replacement_file& file);
    // Takes the next block if its text is free, or once it is while write() writes and
    // `wait_for_a_text`; formats it, returns whether it took one.
    bool format_next_block(bool wait_for_a_text);
    void format_block(int32_t block);
    bool formatted(int32_t block) const;

    int32_t ncols_;
    int32_t nrows_;
    int32_t rows_per_block_;
    std::size_t block_bytes_ = 0;                 // the most text one block can take
    std::unique_ptr<block_text[]> blocks_;        // a ring of block texts
    std::unique_ptr<std::string_view[]> pieces_;  // those written in one call
    int32_t block_count_ = 0;                     // texts in the ring
    int32_t ready_ = 0;                           // texts allocated, from the first on
    std::string dry_rows_;  // the text of whole dry rows, written as it is for dry stretches

    // The wet rows being written: set before `open_`, kept until no helper is left inside.
    const grid_window* grid_ = nullptr;
    int32_t row_begin_ = 0;
    int32_t row_end_ = 0;
    int32_t blocks_to_write_ = 0;
    int32_t ring_ = 1;                    // the texts in use for them
    std::atomic<bool> open_{false};       // helpers may take blocks
    std::atomic<bool> writing_{false};    // write() is writing them: a taken text gets free
    std::atomic<int32_t> next_block_{0};  // the next block to take
    std::atomic<int32_t> written_{0};     // blocks written: their texts are free
    std::atomic<int32_t> helpers_inside_{0};
};

}  // namespace inundra
