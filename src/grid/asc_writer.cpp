// Writing ASCII grid files; the reader is asc_reader.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include "grid/asc_grid.h"
#include "grid/number_format.h"
#include "parallel/parallel_tasks.h"
#include "platform/files.h"

namespace inundra {
namespace {

// Rows are formatted in blocks of about this many values, several blocks at once on all
// cores, and written in order; small grids take one thread.
constexpr int64_t values_per_block = 1 << 16;

}  // namespace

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
    out.resize(start +
               static_cast<std::size_t>(row_end - row_begin) *
                   (static_cast<std::size_t>(ncols) * (max_formatted_value_length + 1) + 1));
    char* next = out.data() + start;
    for (int64_t row = row_begin; row < row_end; ++row) {
        const float* cell = values + row * ncols;
        for (int32_t column = 0; column < ncols; ++column) {
            next = format_grid_value(next, cell[column]);
            *next++ = ' ';
        }
        *next++ = '\n';
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
}

void write_asc_grid(const float* values, int32_t ncols, int32_t nrows, const std::string& path,
                    const std::vector<header_line>* georeference) {
    platform::replacement_file file(path, "grid file");
    std::string header;
    append_asc_header(header, ncols, nrows, georeference);
    file.write(header);
    if (ncols > 0 && nrows > 0) {
        const int32_t rows_per_block =
            static_cast<int32_t>(std::max<int64_t>(1, values_per_block / ncols));
        const int32_t blocks =
            static_cast<int32_t>((int64_t{nrows} + rows_per_block - 1) / rows_per_block);
        const int32_t workers = blocks > 1 ? cpu_worker_count() : 1;
        std::vector<std::string> texts(static_cast<std::size_t>(workers));
        for (int32_t first_block = 0; first_block < blocks; first_block += workers) {
            const int32_t round = std::min(workers, blocks - first_block);
            run_parallel(round, workers, [&](int32_t index, int32_t) {
                const int32_t row_begin = (first_block + index) * rows_per_block;
                const int32_t row_end = static_cast<int32_t>(
                    std::min<int64_t>(nrows, int64_t{row_begin} + rows_per_block));
                texts[index].clear();
                append_asc_rows(texts[index], values, ncols, row_begin, row_end);
            });
            for (int32_t index = 0; index < round; ++index) file.write(texts[index]);
        }
    }
    file.commit();
}

}  // namespace inundra
