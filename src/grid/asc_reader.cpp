// Reading ASCII grid files; the writer is asc_writer.cpp.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grid/asc_grid.h"
#include "grid/asc_header.h"
#include "grid/stream_scanner.h"
#include "parallel/parallel_tasks.h"
#include "platform/files.h"

namespace inundra {
namespace {

constexpr int64_t max_cells = std::numeric_limits<int32_t>::max();
// Texts longer than this are read in chunks on all cores.
constexpr std::size_t bytes_worth_threads = 1 << 20;

// The values of one stretch of text, read as a stream would read them, up to `limit`. The
// value of a read that fails is kept too (a stream stores 0 or +-FLT_MAX), and `failed` set.
struct chunk_values {
    std::vector<float> values;
    bool failed = false;
};

void scan_chunk(const char* begin, const char* end, std::size_t limit, chunk_values& chunk) {
    stream_scanner scanner{begin, end};
    while (chunk.values.size() < limit && skip_blanks_to_next_item(scanner)) {
        float value = 0.0f;
        scan_float(scanner, value);
        chunk.values.push_back(value);
        if (scanner.failed) {
            chunk.failed = true;
            return;
        }
    }
}

// Fills `cells` from the text after the header. A read never crosses a blank, so the text is
// cut at blanks into chunks read on their own; they are joined in order up to the first
// failed read, after which every cell stays 0, as with one sequential stream.
void read_values(const char* begin, const char* end, std::vector<float>& cells) {
    const std::size_t length = static_cast<std::size_t>(end - begin);
    const int32_t chunks = length >= bytes_worth_threads ? 4 * cpu_worker_count() : 1;
    std::vector<const char*> cuts(static_cast<std::size_t>(chunks) + 1, end);
    cuts[0] = begin;
    for (int32_t c = 1; c < chunks; ++c) {
        const char* cut = std::max(cuts[c - 1], begin + length / chunks * c);
        while (cut != end && !is_blank_character(*cut)) ++cut;
        cuts[c] = cut;
    }
    std::vector<chunk_values> parts(static_cast<std::size_t>(chunks));
    run_parallel(chunks, cpu_worker_count(), [&](int32_t c, int32_t) {
        scan_chunk(cuts[c], cuts[c + 1], cells.size(), parts[c]);
    });
    std::size_t filled = 0;
    for (const chunk_values& part : parts) {
        const std::size_t taken = std::min(part.values.size(), cells.size() - filled);
        std::copy_n(part.values.begin(), taken,
                    cells.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += taken;
        if (part.failed || filled == cells.size()) break;
    }
}

int32_t scan_dimension(stream_scanner& scanner, const char* name, const std::string& source_name) {
    int64_t value = 0;  // a dimension the text never reaches stays 0
    bool out_of_range = false;
    skip_word(scanner);
    scan_integer(scanner, value, out_of_range);
    if (out_of_range || value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        throw std::length_error(source_name + ": " + name +
                                " is outside the range of a 32-bit integer");
    }
    return static_cast<int32_t>(value);
}

}  // namespace

grid parse_asc_grid(std::string_view text, const std::string& source_name) {
    asc_header_layout header = recognise_asc_header(text);
    stream_scanner scanner = make_scanner(text);
    grid result;
    int32_t& first = header.nrows_first ? result.nrows : result.ncols;
    int32_t& second = header.nrows_first ? result.ncols : result.nrows;
    first = scan_dimension(scanner, header.nrows_first ? "nrows" : "ncols", source_name);
    second = scan_dimension(scanner, header.nrows_first ? "ncols" : "nrows", source_name);
    for (int line = 2; line <= header.lines; ++line)
        skip_line(scanner);  // rest of line 2, then the header
    result.georeference = std::move(header.georeference);

    const int64_t cells = int64_t{result.ncols} * result.nrows;
    if (cells < 0) {
        throw std::length_error(source_name + ": vector too long (ncols " +
                                std::to_string(result.ncols) + " x nrows " +
                                std::to_string(result.nrows) + " is negative)");
    }
    if (result.ncols < 0 || result.nrows < 0) {
        throw std::length_error(source_name + ": negative grid dimensions (ncols " +
                                std::to_string(result.ncols) + ", nrows " +
                                std::to_string(result.nrows) + ")");
    }
    if (cells > max_cells) {
        throw std::length_error(source_name + ": ncols x nrows = " + std::to_string(cells) +
                                " cells, more than the 2147483647 a grid can hold");
    }
    result.values.assign(static_cast<std::size_t>(cells), 0.0f);
    if (!scanner.failed) read_values(scanner.next, scanner.end, result.values);
    return result;
}

grid read_asc_grid(const std::string& path) {
    std::string text, reason;
    if (!platform::read_file(path, text, reason))
        throw std::runtime_error("cannot read grid file '" + path + "': " + reason);
    return parse_asc_grid(text, path);
}

}  // namespace inundra
