// Writing ESRI binary float grids; the interface is flt_writer.h.
#include "grid/flt_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "backend/grid_memory.h"
#include "grid/asc_writer.h"
#include "grid/georeference.h"
#include "grid/name_beside.h"
#include "grid/number_format.h"

namespace inundra {
namespace {

static_assert(std::endian::native == std::endian::little && std::numeric_limits<float>::is_iec559,
              "the cells are written as the run holds them, which must be little-endian IEEE 754");

// Dry stretches and gathered rows are written this many cells at a time.
constexpr std::size_t cells_per_write = std::size_t{1} << 18;

std::string_view bytes_of(const float* cells, std::size_t count) {
    return {reinterpret_cast<const char*>(cells), count * sizeof(float)};
}

// The value of the first line whose keyword is one of `keywords`.
std::optional<double> value_of(const std::vector<header_line>& lines,
                               std::initializer_list<const char*> keywords) {
    for (const header_line& line : lines) {
        const std::string keyword = keyword_in_lower_case(line.keyword);
        for (const char* wanted : keywords)
            if (keyword == wanted) return header_number(line.value);
    }
    return std::nullopt;
}

// An ASCII grid's georeference lines in the forms a .hdr reader places as GDAL places the ASCII
// grid. GDAL reads an ASCII grid's centre as the corner half a cell below and left of it, and a
// .hdr's centre otherwise, which can differ in the last bit: the corner is written, as the ASCII
// grid reader computes it. dx and dy are xdim and ydim in a .hdr.
std::vector<header_line> hdr_lines(const std::vector<header_line>& georeference) {
    const std::optional<double> x_size = value_of(georeference, {"cellsize", "dx"});
    const std::optional<double> y_size = value_of(georeference, {"cellsize", "dy"});
    std::vector<header_line> lines;
    for (const header_line& line : georeference) {
        const std::string keyword = keyword_in_lower_case(line.keyword);
        const std::optional<double> value = header_number(line.value);
        if (keyword == "xllcenter" && value && x_size) {
            lines.push_back({"xllcorner", shortest_text(*value - 0.5 * *x_size)});
        } else if (keyword == "yllcenter" && value && y_size) {
            lines.push_back({"yllcorner", shortest_text(*value - 0.5 * *y_size)});
        } else if (keyword == "dx" || keyword == "dy") {
            lines.push_back({keyword == "dx" ? "xdim" : "ydim", line.value});
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

std::string flt_header_text(int32_t ncols, int32_t nrows,
                            const std::vector<header_line>* georeference) {
    std::string text;
    if (georeference == nullptr) {
        append_asc_header(text, ncols, nrows);
    } else {
        const std::vector<header_line> lines = hdr_lines(*georeference);
        append_asc_header(text, ncols, nrows, &lines);
    }
    return text + "byteorder LSBFIRST\n";
}

std::string header_name_beside(const std::string& flt_name) {
    return name_beside(flt_name, ".hdr");
}

flt_grid_writer::flt_grid_writer(int32_t ncols, int32_t nrows) : ncols_(ncols), nrows_(nrows) {
    if (ncols <= 0 || nrows <= 0) return;
    const std::size_t cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    const std::size_t zero_cells = std::min(cells, cells_per_write);
    // Rows wider than a write are written in pieces instead.
    const std::size_t rows = cells_per_write / static_cast<std::size_t>(ncols);
    const std::size_t row_cells =
        std::min(rows, static_cast<std::size_t>(nrows)) * static_cast<std::size_t>(ncols);
    try {
        zeros_.assign(zero_cells, 0.0f);
        gathers_ = std::make_unique<gathered_rows[]>(2);
        gathers_[0].cells.resize(row_cells);
    } catch (const std::bad_alloc&) {
        throw allocation_error("memory", "the grid file's write buffers",
                               (zero_cells + row_cells) * sizeof(float));
    }
    try {
        gathers_[1].cells.resize(row_cells);
        writes_two_at_once_ = true;
    } catch (const std::bad_alloc&) {  // one file at a time
    }
}

void flt_grid_writer::write(const grid_window& grid, const platform::folder_handle& folder,
                            const std::string& name, const std::vector<header_line>* georeference,
                            const std::function<void()>& before_commit) {
    platform::replacement_file cells(folder, name, "grid file", platform::file_content::binary);
    if (ncols_ > 0 && nrows_ > 0) {
        // A third write() at once waits for one of the two.
        gathered_rows* gather = nullptr;
        for (int32_t polls = 0; gather == nullptr; ++polls) {
            for (int32_t k = 0; k < (writes_two_at_once_ ? 2 : 1) && gather == nullptr; ++k)
                if (!gathers_[k].taken.exchange(true)) gather = &gathers_[k];
            if (gather == nullptr) std::this_thread::yield();
        }
        struct given_back {
            gathered_rows& gather;
            ~given_back() { gather.taken.store(false); }
        } given{*gather};
        const row_span wet = rows_of(grid.box, nrows_);
        write_zeros(cells, int64_t{wet.begin} * ncols_);
        write_rows(cells, grid, wet.begin, wet.end, gather->cells);
        write_zeros(cells, int64_t{nrows_ - wet.end} * ncols_);
    }
    if (before_commit) before_commit();
    // The header goes into place before the cells, so that a grid file never stands without
    // its header: a failure or a kill between the two leaves at most a header, which no reader
    // takes for a grid, and the temporary of the cells, which the next run removes.
    platform::replacement_file header(folder, header_name_beside(name), "grid header file");
    header.write(flt_header_text(ncols_, nrows_, georeference));
    header.commit();
    cells.commit();
}

void flt_grid_writer::write_zeros(platform::replacement_file& file, int64_t cells) {
    // Many writes of the block of zeros in one call.
    constexpr std::size_t most_pieces = 64;
    std::string_view pieces[most_pieces];
    for (int64_t left = cells; left > 0;) {
        std::size_t count = 0;
        for (; left > 0 && count < most_pieces; ++count) {
            const std::size_t piece = std::min(static_cast<std::size_t>(left), zeros_.size());
            pieces[count] = bytes_of(zeros_.data(), piece);
            left -= static_cast<int64_t>(piece);
        }
        file.write(pieces, count);
    }
}

void flt_grid_writer::write_rows(platform::replacement_file& file, const grid_window& grid,
                                 int32_t row_begin, int32_t row_end, std::vector<float>& rows) {
    if (row_begin >= row_end) return;
    const cell_box& box = grid.box;
    const std::size_t ncols = static_cast<std::size_t>(ncols_);
    const std::size_t width = static_cast<std::size_t>(box.cols());
    const std::size_t left = static_cast<std::size_t>(box.col_begin);
    const std::size_t right = ncols - left - width;
    const auto cells_of = [&](int64_t row) {
        return grid.cells + (row - box.row_begin) * grid.stride;
    };
    if (width == ncols && grid.stride == ncols_) {  // whole rows, one after the other
        file.write(
            bytes_of(cells_of(row_begin), static_cast<std::size_t>(row_end - row_begin) * ncols));
        return;
    }
    if (rows.empty()) {  // rows wider than a write: each in pieces
        for (int32_t row = row_begin; row < row_end; ++row) {
            write_zeros(file, static_cast<int64_t>(left));
            file.write(bytes_of(cells_of(row), width));
            write_zeros(file, static_cast<int64_t>(right));
        }
        return;
    }
    const int64_t rows_per_write = static_cast<int64_t>(rows.size() / ncols);
    for (int64_t first = row_begin; first < row_end; first += rows_per_write) {
        const int64_t last = std::min<int64_t>(row_end, first + rows_per_write);
        float* out = rows.data();
        for (int64_t row = first; row < last; ++row) {
            std::fill_n(out, left, 0.0f);
            std::memcpy(out + left, cells_of(row), width * sizeof(float));
            std::fill_n(out + left + width, right, 0.0f);
            out += ncols;
        }
        file.write(bytes_of(rows.data(), static_cast<std::size_t>(out - rows.data())));
    }
}

}  // namespace inundra
