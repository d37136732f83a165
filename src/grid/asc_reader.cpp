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

// Whitespace-separated words in [begin, end).
std::size_t count_words(const char* begin, const char* end) {
    std::size_t words = 0;
    bool in_word = false;
    for (const char* p = begin; p != end; ++p) {
        const bool blank = is_blank_character(*p);
        words += !blank && !in_word;
        in_word = !blank;
    }
    return words;
}

// What reading one chunk straight into the cells found.
struct chunk_outcome {
    std::size_t reads = 0;  // values stored, the failed read's included
    bool failed = false;
};

// Reads the chunk's values into cells [first, limit) as a stream would, from `first` on.
chunk_outcome scan_chunk_into(const char* begin, const char* end, float* cells, std::size_t first,
                              std::size_t limit) {
    stream_scanner scanner{begin, end};
    chunk_outcome outcome;
    while (first + outcome.reads < limit && skip_blanks_to_next_item(scanner)) {
        // Most cells of a depth grid are dry: a lone "0" reads as +0.0.
        if (scanner.end - scanner.next >= 2 && scanner.next[0] == '0' &&
            is_blank_character(scanner.next[1])) {
            cells[first + outcome.reads++] = 0.0f;
            scanner.next += 2;
            continue;
        }
        float value = 0.0f;
        scan_float(scanner, value);
        cells[first + outcome.reads++] = value;
        if (scanner.failed) {
            outcome.failed = true;
            break;
        }
    }
    return outcome;
}

// Fills `cells` from the text after the header, as one sequential stream would: values up to
// the first failed read (which stores its own value), every cell after it 0. A read never
// crosses a blank, so the text is cut at blanks into chunks, each read on its own core from
// the cell its words begin at. A word is one value except in texts such as "1-2" (two
// values) which no writer produces; a chunk that reads other than its word count sends the
// whole text through one sequential read instead.
void read_values(const char* begin, const char* end, std::vector<float>& cells) {
    const std::size_t length = static_cast<std::size_t>(end - begin);
    const int32_t chunks = length >= bytes_worth_threads ? 4 * cpu_worker_count() : 1;
    if (chunks == 1) {
        scan_chunk_into(begin, end, cells.data(), 0, cells.size());
        return;
    }
    std::vector<const char*> cuts(static_cast<std::size_t>(chunks) + 1, end);
    cuts[0] = begin;
    for (int32_t c = 1; c < chunks; ++c) {
        const char* cut = std::max(cuts[c - 1], begin + length / chunks * c);
        while (cut != end && !is_blank_character(*cut)) ++cut;
        cuts[c] = cut;
    }
    std::vector<std::size_t> first_cell(static_cast<std::size_t>(chunks) + 1, 0);
    run_parallel(chunks, cpu_worker_count(), [&](int32_t c, int32_t) {
        first_cell[c + 1] = count_words(cuts[c], cuts[c + 1]);
    });
    for (int32_t c = 0; c < chunks; ++c) first_cell[c + 1] += first_cell[c];

    std::vector<chunk_outcome> outcomes(static_cast<std::size_t>(chunks));
    run_parallel(chunks, cpu_worker_count(), [&](int32_t c, int32_t) {
        if (first_cell[c] < cells.size())
            outcomes[c] =
                scan_chunk_into(cuts[c], cuts[c + 1], cells.data(), first_cell[c], cells.size());
    });
    for (int32_t c = 0; c < chunks && first_cell[c] < cells.size(); ++c) {
        const chunk_outcome& outcome = outcomes[c];
        if (outcome.failed) {
            std::fill(cells.begin() + static_cast<std::ptrdiff_t>(first_cell[c] + outcome.reads),
                      cells.end(), 0.0f);
            return;
        }
        const std::size_t expected = std::min(first_cell[c + 1], cells.size()) - first_cell[c];
        if (outcome.reads != expected) {
            std::fill(cells.begin(), cells.end(), 0.0f);
            scan_chunk_into(begin, end, cells.data(), 0, cells.size());
            return;
        }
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
