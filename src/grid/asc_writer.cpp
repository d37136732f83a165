// Writing ASCII grid files; the interface is asc_writer.h.
#include "grid/asc_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grid_memory.h"
#include "grid/number_format.h"
#include "parallel/parallel_tasks.h"
#include "platform/files.h"

namespace inundra {
namespace {

// Rows are formatted in blocks of about this many values, several blocks at once on all
// cores, and written in order; small grids take one thread.
constexpr int64_t values_per_block = 1 << 18;

// "0 0 0 ...": most rows of a depth grid are dry, and their text is this pattern.
constexpr std::size_t dry_pattern_bytes = 8192;
struct dry_text {
    char bytes[dry_pattern_bytes];
    constexpr dry_text() : bytes() {
        for (std::size_t k = 0; k < dry_pattern_bytes; ++k) bytes[k] = k % 2 == 0 ? '0' : ' ';
    }
};
constexpr dry_text dry_pattern;

// Whether every cell of the row holds +0.0 (not -0.0, which is written "-0").
bool row_is_dry(const float* cells, int32_t ncols) {
    uint32_t any_bits = 0;
    for (int32_t column = 0; column < ncols; ++column) {
        uint32_t bits;
        std::memcpy(&bits, cells + column, sizeof bits);
        any_bits |= bits;
    }
    return any_bits == 0;
}

char* write_dry_cells(char* out, int32_t count) {
    std::size_t left = 2 * static_cast<std::size_t>(count);
    while (left > 0) {
        const std::size_t chunk = std::min(left, dry_pattern_bytes);
        std::memcpy(out, dry_pattern.bytes, chunk);
        out += chunk;
        left -= chunk;
    }
    return out;
}

char* write_dry_row(char* out, int32_t ncols) {
    out = write_dry_cells(out, ncols);
    *out++ = '\n';
    return out;
}

// Dry stretches of rows are written from one text of this many bytes of whole dry rows.
constexpr std::size_t dry_rows_bytes = std::size_t{1} << 20;

// "0 " a cell and the line end.
std::size_t dry_row_bytes(int32_t ncols) { return 2 * static_cast<std::size_t>(ncols) + 1; }

}  // namespace

std::size_t most_row_text_bytes(int32_t ncols) {
    return static_cast<std::size_t>(ncols) * (max_formatted_value_length + 1) + 1;
}

char* format_asc_rows(char* out, const grid_window& grid, int32_t ncols, int32_t row_begin,
                      int32_t row_end) {
    const cell_box& box = grid.box;
    for (int32_t row = row_begin; row < row_end; ++row) {
        if (row < box.row_begin || row >= box.row_end || box.empty()) {
            out = write_dry_row(out, ncols);
            continue;
        }
        const float* cells = grid.cells + (int64_t{row} - box.row_begin) * grid.stride;
        if (row_is_dry(cells, box.cols())) {
            out = write_dry_row(out, ncols);
            continue;
        }
        // The dry cells on either side of the box are "0 " each.
        out = write_dry_cells(out, box.col_begin);
        // A value like the one before repeats its text: a grid of step counts is NODATA
        // wherever the cell was never wet, and formatting each took a tenth of a run with maps.
        uint32_t last_bits = 0;
        const char* last_text = nullptr;
        std::size_t last_bytes = 0;
        for (int32_t column = 0; column < box.cols(); ++column) {
            uint32_t bits;
            std::memcpy(&bits, cells + column, sizeof bits);
            if (last_text != nullptr && bits == last_bits) {
                // Room for a value is one more than its longest text; the copies may overlap.
                std::memmove(out, last_text, max_formatted_value_length + 1);
                out += last_bytes;
                continue;
            }
            char* start = out;
            out = format_grid_value(out, cells[column]);
            *out++ = ' ';
            last_bits = bits;
            last_text = start;
            last_bytes = static_cast<std::size_t>(out - start);
        }
        out = write_dry_cells(out, ncols - box.col_end);
        *out++ = '\n';
    }
    return out;
}

void append_asc_header(std::string& out, int32_t ncols, int32_t nrows,
                       const std::vector<header_line>* georeference) {
    out += "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) + "\n";
    if (georeference == nullptr) {
        out += "xllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n";
        return;
    }
    for (const header_line& line : *georeference) out += line.keyword + " " + line.value + "\n";
}

void append_asc_rows(std::string& out, const float* values, int32_t ncols, int32_t row_begin,
                     int32_t row_end) {
    // Room for the longest text of every value, then trimmed to what was written.
    const std::size_t start = out.size();
    out.resize(start + most_row_text_bytes(ncols) * static_cast<std::size_t>(row_end - row_begin));
    char* end = format_asc_rows(out.data() + start, whole_grid_window(values, ncols, row_end),
                                ncols, row_begin, row_end);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

asc_grid_writer::asc_grid_writer(int32_t ncols, int32_t nrows)
    : ncols_(ncols), nrows_(nrows), rows_per_block_(1) {
    if (ncols <= 0 || nrows <= 0) return;
    rows_per_block_ = static_cast<int32_t>(std::max<int64_t>(1, values_per_block / ncols));
    const int32_t blocks =
        static_cast<int32_t>((int64_t{nrows} + rows_per_block_ - 1) / rows_per_block_);
    const int32_t workers = blocks > 1 ? cpu_worker_count() : 1;
    block_bytes_ = most_row_text_bytes(ncols) * static_cast<std::size_t>(rows_per_block_);
    // One block's text is all a file needs; the others come at the first write, once the
    // run's grids have taken theirs. Never filled first: a dry block uses two bytes of its
    // seventeen per value.
    try {
        buffers_.resize(static_cast<std::size_t>(std::min(workers, blocks)));
        texts_.resize(buffers_.size());
        add_buffers(1);
    } catch (const std::bad_alloc&) {
    }
    if (ready_ == 0) {
        throw allocation_error(
            "memory", "the text of a block of grid rows", block_bytes_,
            " (" + std::to_string(rows_per_block_) + " x " + std::to_string(ncols) + " values)");
    }
    const std::size_t row_bytes = dry_row_bytes(ncols);
    const int64_t dry_rows = std::min<int64_t>(nrows, dry_rows_bytes / row_bytes);
    if (dry_rows > 0) {
        try {
            dry_rows_.resize(static_cast<std::size_t>(dry_rows) * row_bytes);
        } catch (const std::bad_alloc&) {  // dry rows are then formatted like any other
            return;
        }
        char* end = dry_rows_.data();
        for (int64_t row = 0; row < dry_rows; ++row) end = write_dry_row(end, ncols);
    }
}

void asc_grid_writer::add_buffers(int32_t wanted) {
    const int32_t most = std::min(wanted, static_cast<int32_t>(buffers_.size()));
    try {
        for (; ready_ < most; ++ready_)
            buffers_[static_cast<std::size_t>(ready_)] =
                std::make_unique_for_overwrite<char[]>(block_bytes_);
    } catch (const std::bad_alloc&) {  // fewer blocks at a time, never an error
    }
}

int32_t asc_grid_writer::workers_for(const grid_window& grid) const {
    if (ncols_ <= 0 || nrows_ <= 0) return 1;
    const row_span wet = rows_of(grid.box, nrows_);
    const int64_t blocks = (int64_t{wet.end} - wet.begin + rows_per_block_ - 1) / rows_per_block_;
    return static_cast<int32_t>(std::clamp<int64_t>(
        blocks, 1, std::max<int64_t>(1, static_cast<int64_t>(buffers_.size()))));
}

void asc_grid_writer::write(const grid_window& grid, const platform::folder_handle& folder,
                            const std::string& name, const std::vector<header_line>* georeference) {
    platform::replacement_file file(folder, name, "grid file");
    std::string header;
    append_asc_header(header, ncols_, nrows_, georeference);
    file.write(header);
    if (ncols_ > 0 && nrows_ > 0) {
        const row_span wet = rows_of(grid.box, nrows_);
        write_dry_rows(file, wet.begin);
        write_rows(file, grid, wet.begin, wet.end);
        write_dry_rows(file, nrows_ - wet.end);
    }
    file.commit();
}

void asc_grid_writer::write_dry_rows(platform::replacement_file& file, int32_t count) {
    const std::size_t row_bytes = dry_row_bytes(ncols_);
    if (dry_rows_.empty()) {  // rows of over a megabyte each: one at a time
        const grid_window none{nullptr, 0, {}};
        for (int32_t row = 0; row < count; ++row) write_rows(file, none, row, row + 1);
        return;
    }
    const std::string_view all(dry_rows_);
    const int64_t per_write = static_cast<int64_t>(dry_rows_.size() / row_bytes);
    for (int64_t left = count; left > 0; left -= per_write)
        file.write(all.substr(0, static_cast<std::size_t>(std::min(left, per_write)) * row_bytes));
}

void asc_grid_writer::write_rows(platform::replacement_file& file, const grid_window& grid,
                                 int32_t row_begin, int32_t row_end) {
    add_buffers(cpu_worker_count());
    // Fewer when cores are reserved for other work meanwhile.
    const int32_t workers = std::min(ready_, cpu_worker_count());
    const int32_t blocks = static_cast<int32_t>(
        (int64_t{row_end} - row_begin + rows_per_block_ - 1) / rows_per_block_);
    for (int32_t first_block = 0; first_block < blocks; first_block += workers) {
        const int32_t round = std::min(workers, blocks - first_block);
        run_parallel(round, workers, [&](int32_t index, int32_t) {
            const int32_t begin = row_begin + (first_block + index) * rows_per_block_;
            const int32_t end =
                static_cast<int32_t>(std::min<int64_t>(row_end, int64_t{begin} + rows_per_block_));
            char* start = buffers_[index].get();
            const char* stop = format_asc_rows(start, grid, ncols_, begin, end);
            texts_[index] = std::string_view(start, static_cast<std::size_t>(stop - start));
        });
        for (int32_t index = 0; index < round; ++index) file.write(texts_[index]);
    }
}

}  // namespace inundra
