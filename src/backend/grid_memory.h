// Memory for whole grids, whose failure says which grid and how many bytes: the run allocates
// every grid before it touches the output folder, and a user who meets this error needs to know
// what did not fit.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace inundra {

// Bytes of one grid: the cell count widened to 64 bits, times 4 (or the bytes of its cells).
inline uint64_t grid_bytes(int32_t ncols, int32_t nrows, std::size_t cell_bytes = sizeof(float)) {
    return static_cast<uint64_t>(int64_t{ncols} * nrows) * cell_bytes;
}

// A std::bad_alloc (so Python sees MemoryError) that says what did not fit:
// "not enough <memory> for <what>: <bytes> bytes<detail>".
class allocation_error : public std::bad_alloc {
   public:
    allocation_error(const std::string& memory, const std::string& what, uint64_t bytes,
                     const std::string& detail = {})
        : text_("not enough " + memory + " for " + what + ": " + std::to_string(bytes) + " bytes" +
                detail) {}
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    std::string text_;
};

// The error for a whole grid, with its dimensions.
inline allocation_error grid_allocation_error(const std::string& memory, const std::string& grid,
                                              int32_t ncols, int32_t nrows,
                                              std::size_t cell_bytes = sizeof(float)) {
    return allocation_error(
        memory, grid, grid_bytes(ncols, nrows, cell_bytes),
        " (" + std::to_string(ncols) + " x " + std::to_string(nrows) + " cells)");
}

// A host grid of `value` in every cell; grid_allocation_error naming `grid` when it does not fit.
inline std::vector<float> allocate_grid(const std::string& grid, int32_t ncols, int32_t nrows,
                                        float value = 0.0f) {
    try {
        return std::vector<float>(static_cast<std::size_t>(int64_t{ncols} * nrows), value);
    } catch (const std::bad_alloc&) {
        throw grid_allocation_error("memory", grid, ncols, nrows);
    }
}

// allocate_grid for cells of another type: the flood maps' step counts and times.
template <class T>
std::vector<T> allocate_grid_of(const std::string& grid, int32_t ncols, int32_t nrows, T value) {
    try {
        return std::vector<T>(static_cast<std::size_t>(int64_t{ncols} * nrows), value);
    } catch (const std::bad_alloc&) {
        throw grid_allocation_error("memory", grid, ncols, nrows, sizeof(T));
    }
}

}  // namespace inundra
