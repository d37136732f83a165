// Writing ASCII grid files; the interface is asc_writer.h.
#include "grid/asc_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

char* write_dry_row(char* out, int32_t ncols) {
    std::size_t left = 2 * static_cast<std::size_t>(ncols);
    while (left > 0) {
        const std::size_t chunk = std::min(left, dry_pattern_bytes);
        std::memcpy(out, dry_pattern.bytes, chunk);
        out += chunk;
        left -= chunk;
    }
    *out++ = '\n';
    return out;
}

}  // namespace

std::size_t most_row_text_bytes(int32_t ncols) {
    return static_cast<std::size_t>(ncols) * (max_formatted_value_length + 1) + 1;
}

char* format_asc_rows(char* out, const float* values, int32_t ncols, int32_t row_begin,
                      int32_t row_end) {
    for (int64_t row = row_begin; row < row_end; ++row) {
        const float* cell = values + row * ncols;
        if (row_is_dry(cell, ncols)) {
            out = write_dry_row(out, ncols);
            continue;
        }
        for (int32_t column = 0; column < ncols; ++column) {
            out = format_grid_value(out, cell[column]);
            *out++ = ' ';
        }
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
    char* end = format_asc_rows(out.data() + start, values, ncols, row_begin, row_end);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

asc_grid_writer::asc_grid_writer(int32_t ncols, int32_t nrows)
    : ncols_(ncols), nrows_(nrows), rows_per_block_(1), blocks_(0) {
    if (ncols <= 0 || nrows <= 0) return;
    rows_per_block_ = static_cast<int32_t>(std::max<int64_t>(1, values_per_block / ncols));
    blocks_ = static_cast<int32_t>((int64_t{nrows} + rows_per_block_ - 1) / rows_per_block_);
    const int32_t workers = blocks_ > 1 ? cpu_worker_count() : 1;
    // Never filled first: a dry block uses two bytes of its seventeen per value.
    const std::size_t block_bytes =
        most_row_text_bytes(ncols) * static_cast<std::size_t>(rows_per_block_);
    buffers_.resize(static_cast<std::size_t>(std::min(workers, blocks_)));
    for (auto& buffer : buffers_) buffer = std::make_unique_for_overwrite<char[]>(block_bytes);
    texts_.resize(buffers_.size());
}

void asc_grid_writer::write(const float* values, const platform::folder_handle& folder,
                            const std::string& name, const std::vector<header_line>* georeference) {
    platform::replacement_file file(folder, name, "grid file");
    std::string header;
    append_asc_header(header, ncols_, nrows_, georeference);
    file.write(header);
    const int32_t workers = static_cast<int32_t>(buffers_.size());
    for (int32_t first_block = 0; first_block < blocks_; first_block += workers) {
        const int32_t round = std::min(workers, blocks_ - first_block);
        run_parallel(round, workers, [&](int32_t index, int32_t) {
            const int32_t row_begin = (first_block + index) * rows_per_block_;
            const int32_t row_end = static_cast<int32_t>(
                std::min<int64_t>(nrows_, int64_t{row_begin} + rows_per_block_));
            char* start = buffers_[index].get();
            const char* end = format_asc_rows(start, values, ncols_, row_begin, row_end);
            texts_[index] = std::string_view(start, static_cast<std::size_t>(end - start));
        });
        for (int32_t index = 0; index < round; ++index) file.write(texts_[index]);
    }
    file.commit();
}

}  // namespace inundra
