// Writing ASCII grid files; the interface is asc_writer.h.
#include "grid/asc_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backend/grid_memory.h"
#include "grid/number_format.h"
#include "parallel/parallel_tasks.h"
#include "platform/files.h"

namespace inundra {
namespace {

// Rows are formatted in blocks of about this many values, several blocks at once on all
// cores, and written in order as each is ready; small grids take one thread. Small enough that
// the wet rows of a snapshot give every core a block or two.
constexpr int64_t values_per_block = 1 << 15;

// Texts in the ring for each worker: a worker that formats the block after the one being
// written finds a free text, and the write of one never waits on the formatting of the next.
constexpr int32_t texts_per_worker = 4;

// A wait's pause in a poll: the processor's hint where there is one, then the core given away,
// since the one waited for may need it.
void pause_in_poll(int32_t polls) {
#if defined(__x86_64__) || defined(__i386__)
    if (polls < 64) {
        __builtin_ia32_pause();
        return;
    }
#endif
    (void)polls;
    std::this_thread::yield();
}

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
        block_count_ =
            static_cast<int32_t>(std::min<int64_t>(int64_t{workers} * texts_per_worker, blocks));
        blocks_ = std::make_unique<block_text[]>(static_cast<std::size_t>(block_count_));
        pieces_ = std::make_unique<std::string_view[]>(static_cast<std::size_t>(block_count_));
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

asc_grid_writer::asc_grid_writer(asc_grid_writer&& other) noexcept
    : ncols_(other.ncols_),
      nrows_(other.nrows_),
      rows_per_block_(other.rows_per_block_),
      block_bytes_(other.block_bytes_),
      blocks_(std::move(other.blocks_)),
      pieces_(std::move(other.pieces_)),
      block_count_(std::exchange(other.block_count_, 0)),
      ready_(std::exchange(other.ready_, 0)),
      dry_rows_(std::move(other.dry_rows_)) {}

void asc_grid_writer::add_buffers(int32_t wanted) {
    const int32_t most = std::min(wanted, block_count_);
    try {
        for (; ready_ < most; ++ready_)
            blocks_[static_cast<std::size_t>(ready_)].bytes =
                std::make_unique_for_overwrite<char[]>(block_bytes_);
    } catch (const std::bad_alloc&) {  // fewer blocks at a time, never an error
    }
}

int32_t asc_grid_writer::workers_for(const grid_window& grid) const {
    if (ncols_ <= 0 || nrows_ <= 0) return 1;
    const row_span wet = rows_of(grid.box, nrows_);
    const int64_t blocks = (int64_t{wet.end} - wet.begin + rows_per_block_ - 1) / rows_per_block_;
    return static_cast<int32_t>(std::clamp<int64_t>(blocks, 1, std::max<int64_t>(1, block_count_)));
}

void asc_grid_writer::write(const grid_window& grid, const platform::folder_handle& folder,
                            const std::string& name, const std::vector<header_line>* georeference,
                            const std::function<void()>& before_commit) {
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
    if (before_commit) before_commit();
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
    const int64_t per_piece = static_cast<int64_t>(dry_rows_.size() / row_bytes);
    // Many pieces of the text in one call.
    constexpr std::size_t most_pieces = 64;
    std::string_view pieces[most_pieces];
    for (int64_t left = count; left > 0;) {
        std::size_t used = 0;
        for (; left > 0 && used < most_pieces; ++used, left -= per_piece)
            pieces[used] =
                all.substr(0, static_cast<std::size_t>(std::min(left, per_piece)) * row_bytes);
        file.write(pieces, used);
    }
}

void asc_grid_writer::write_rows(platform::replacement_file& file, const grid_window& grid,
                                 int32_t row_begin, int32_t row_end) {
    if (row_begin >= row_end) return;
    // Threads that wait for this file may help, so the ring is sized for all of them; the
    // threads of its own are fewer when cores are reserved for other work meanwhile.
    add_buffers(block_count_);
    const int32_t workers = cpu_worker_count();
    grid_ = &grid;
    row_begin_ = row_begin;
    row_end_ = row_end;
    blocks_to_write_ = static_cast<int32_t>((int64_t{row_end} - row_begin + rows_per_block_ - 1) /
                                            rows_per_block_);
    ring_ = std::min(ready_, blocks_to_write_);
    for (int32_t k = 0; k < ring_; ++k) blocks_[k].holds.store(-1, std::memory_order_relaxed);
    next_block_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
    open_.store(true);
    // However it ends, no helper is left with these rows when this returns.
    struct closed_on_every_way_out {
        asc_grid_writer& writer;
        ~closed_on_every_way_out() {
            writer.open_.store(false);
            writer.writing_.store(false);
            for (int32_t polls = 0; writer.helpers_inside_.load() > 0; ++polls)
                pause_in_poll(polls);
        }
    } closed{*this};
    const int32_t helpers = std::min(workers, std::min(ring_, blocks_to_write_));
    run_parallel(helpers, helpers, [&](int32_t index, int32_t) {
        if (index == 0)
            write_blocks_in_order(file);
        else
            help_format();
    });
}

void asc_grid_writer::write_blocks_in_order(platform::replacement_file& file) {
    // A helper waits for a free text only while this writes, frees them: else it could wait
    // forever, for a writer that failed, or has not started, on its own thread.
    writing_.store(true);
    struct stopped_on_every_way_out {
        std::atomic<bool>& writing;
        ~stopped_on_every_way_out() { writing.store(false); }
    } stopped{writing_};
    for (int32_t block = 0; block < blocks_to_write_;) {
        // With one helper at most, the formatting is what the file waits on: the writer formats
        // too, until every text is taken, and then writes what is ready in one call. With more,
        // it writes each block as soon as it is ready, and formats only the one it waits for if
        // no helper has taken it.
        for (int32_t polls = 0;;) {
            const bool few_helpers = helpers_inside_.load(std::memory_order_relaxed) <= 1;
            if (few_helpers && format_next_block(false)) continue;
            if (formatted(block)) break;
            const bool taken = next_block_.load(std::memory_order_relaxed) > block;
            if (taken || !format_next_block(false)) pause_in_poll(polls++);
        }
        // Every block that is ready by now goes in the same call.
        int32_t count = 0;
        do {
            const block_text& text = blocks_[(block + count) % ring_];
            pieces_[count] = std::string_view(text.bytes.get(), text.size);
            ++count;
        } while (block + count < blocks_to_write_ && count < ring_ && formatted(block + count));
        file.write(pieces_.get(), static_cast<std::size_t>(count));
        block += count;
        written_.store(block, std::memory_order_release);
    }
}

bool asc_grid_writer::formatted(int32_t block) const {
    return blocks_[block % ring_].holds.load(std::memory_order_acquire) == block;
}

void asc_grid_writer::help_format() {
    helpers_inside_.fetch_add(1);
    if (open_.load())
        while (format_next_block(true)) {
        }
    helpers_inside_.fetch_sub(1);
}

bool asc_grid_writer::format_next_block(bool wait_for_a_text) {
    for (int32_t polls = 0;;) {
        if (!open_.load(std::memory_order_acquire)) return false;
        int32_t block = next_block_.load(std::memory_order_relaxed);
        if (block >= blocks_to_write_) return false;
        if (block >= written_.load(std::memory_order_acquire) + ring_) {  // its text not free
            if (!wait_for_a_text || !writing_.load(std::memory_order_acquire)) return false;
            pause_in_poll(polls++);
            continue;
        }
        if (next_block_.compare_exchange_weak(block, block + 1, std::memory_order_acq_rel)) {
            format_block(block);
            return true;
        }
    }
}

void asc_grid_writer::format_block(int32_t block) {
    const int32_t begin = row_begin_ + block * rows_per_block_;
    const int32_t end =
        static_cast<int32_t>(std::min<int64_t>(row_end_, int64_t{begin} + rows_per_block_));
    block_text& text = blocks_[block % ring_];
    char* start = text.bytes.get();
    text.size =
        static_cast<std::size_t>(format_asc_rows(start, *grid_, ncols_, begin, end) - start);
    text.holds.store(block, std::memory_order_release);
}

}  // namespace inundra
