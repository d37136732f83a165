// Writing ASCII grid files; the reader is asc_reader.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/asc_grid.h"
#include "common/parallel.h"
#include "grid/number_format.h"

namespace inundra {
namespace {

// Rows are formatted in blocks of about this many values, several blocks at once on all
// cores, and written in order; small grids take one thread.
constexpr int64_t values_per_block = 1 << 16;

[[noreturn]] void throw_write_error(const std::string& path, int error) {
    throw std::runtime_error("cannot write grid file '" + path + "': " + std::strerror(error));
}

// A name in the same folder, so the final rename stays within one file system.
int create_temporary_beside(const std::string& path, std::string& temporary_path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (unsigned attempt = 0;; ++attempt) {
        temporary_path = folder + "." + name + ".partial-" + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt);
        int fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
}

bool write_all(int fd, const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t count = ::write(fd, next, left);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += count;
        left -= static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

void append_asc_header(std::string& out, int32_t ncols, int32_t nrows) {
    out += "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) +
           "\nxllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n";
}

void append_asc_rows(std::string& out, const float* values, int32_t ncols, int32_t row_begin,
                     int32_t row_end) {
    // Room for the longest text of every value, then trimmed to what was written.
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(row_end - row_begin) *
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

void write_asc_grid(const float* values, int32_t ncols, int32_t nrows, const std::string& path) {
    std::string temporary_path;
    int fd = create_temporary_beside(path, temporary_path);
    if (fd < 0) throw_write_error(path, errno);
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary_path.c_str());
        throw_write_error(path, error);
    };

    std::string header;
    append_asc_header(header, ncols, nrows);
    if (!write_all(fd, header)) abandon(errno);
    if (ncols > 0 && nrows > 0) {
        const int32_t rows_per_block =
            static_cast<int32_t>(std::max<int64_t>(1, values_per_block / ncols));
        const int32_t blocks = static_cast<int32_t>((int64_t{nrows} + rows_per_block - 1) / rows_per_block);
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
            for (int32_t index = 0; index < round; ++index)
                if (!write_all(fd, texts[index])) abandon(errno);
        }
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary_path.c_str());
        throw_write_error(path, error);
    }
    if (std::rename(temporary_path.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary_path.c_str());
        throw_write_error(path, error);
    }
}

}  // namespace inundra
