// Writing ESRI binary float grids: the float32 cells, row 0 (north) first, little-endian, as
// the run holds them, in "name.flt", with the ESRI header "name.hdr" beside them that GDAL's
// EHdr driver (QGIS, rasterio) reads. The ASCII form is asc_writer.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/asc_header.h"
#include "grid/grid_window.h"
#include "platform/files.h"

namespace inundra {

// The .hdr of an ncols x nrows grid: the dimensions; `georeference` (an ASCII grid's lines) in
// the forms a .hdr reader places as GDAL places the ASCII grid, or without it the fixed lines of
// the ASCII grids; then "byteorder LSBFIRST".
std::string flt_header_text(int32_t ncols, int32_t nrows,
                            const std::vector<header_line>* georeference = nullptr);

// The header file of a grid: "h_0.flt" -> "h_0.hdr".
std::string header_name_beside(const std::string& flt_name);

// Writes grids of one shape, up to two files at once on two threads. Its buffers are allocated
// when it is made, so that a run can make it before it touches its output folder.
class flt_grid_writer {
   public:
    flt_grid_writer(int32_t ncols, int32_t nrows);

    // Writes the cells as `name` in `folder` and the header beside them, each through a
    // temporary file renamed into place once every byte of both is written and `before_commit`
    // has returned, the header first; throws std::runtime_error naming the file otherwise.
    // Cells outside the window's box are written from a block of zeros without looking at them.
    void write(const grid_window& grid, const platform::folder_handle& folder,
               const std::string& name, const std::vector<header_line>* georeference = nullptr,
               const std::function<void()>& before_commit = {});

    // The bytes go out as they are held, on the caller's thread alone.
    int32_t workers_for(const grid_window&) const { return 1; }
    // Whether a second write() may run while one does: memory for its rows was had.
    bool writes_two_at_once() const { return writes_two_at_once_; }

   private:
    // Whole rows gathered for one write: the box's cells and zeros.
    struct gathered_rows {
        std::vector<float> cells;
        std::atomic<bool> taken{false};  // a write() has them
    };

    void write_zeros(platform::replacement_file& file, int64_t cells);
    void write_rows(platform::replacement_file& file, const grid_window& grid, int32_t row_begin,
                    int32_t row_end, std::vector<float>& rows);

    int32_t ncols_;
    int32_t nrows_;
    std::vector<float> zeros_;                  // +0.0 cells, written as they are for dry stretches
    std::unique_ptr<gathered_rows[]> gathers_;  // two
    bool writes_two_at_once_ = false;
};

}  // namespace inundra
