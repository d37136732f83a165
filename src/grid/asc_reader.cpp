// Reading ASCII grid files; the writer is asc_writer.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "grid/asc_grid.h"
#include "grid/stream_scanner.h"

namespace inundra {
namespace {

constexpr int64_t max_cells = std::numeric_limits<int32_t>::max();

int32_t scan_dimension(stream_scanner& scanner, const char* name,
                       const std::string& source_name) {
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

std::string read_whole_file(const std::string& path) {
    auto fail = [&](int error) {
        throw std::runtime_error("cannot read grid file '" + path + "': " + std::strerror(error));
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            fail(error);
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

}  // namespace

grid parse_asc_grid(std::string_view text, const std::string& source_name) {
    stream_scanner scanner = make_scanner(text);
    grid result;
    result.ncols = scan_dimension(scanner, "ncols", source_name);
    result.nrows = scan_dimension(scanner, "nrows", source_name);
    for (int line = 2; line <= 6; ++line) skip_line(scanner);  // rest of line 2, lines 3-6

    const int64_t cells = int64_t{result.ncols} * result.nrows;
    if (cells < 0) throw std::length_error("vector too long");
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
    for (float& value : result.values) {
        scan_float(scanner, value);
        if (scanner.failed) break;
    }
    return result;
}

grid read_asc_grid(const std::string& path) { return parse_asc_grid(read_whole_file(path), path); }

}  // namespace inundra
