// Checks format_grid_value against snprintf("%g") on every float bit pattern, split over
// threads. Too slow for every test run (minutes): run by hand after changing the formatter.
//   cmake --build build/cpp --target format_all_floats && build/cpp/tests/cpp/format_all_floats
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "grid/number_format.h"

int main() {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> mismatches(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, &mismatches] {
            char ours[inundra::max_formatted_value_length];
            char theirs[64];
            for (uint64_t bits = t; bits <= UINT32_MAX; bits += threads) {
                uint32_t pattern = static_cast<uint32_t>(bits);
                float value;
                std::memcpy(&value, &pattern, sizeof value);
                std::string_view mine(ours, inundra::format_grid_value(ours, value) - ours);
                int length = std::snprintf(theirs, sizeof theirs, "%g", static_cast<double>(value));
                if (mine != std::string_view(theirs, static_cast<std::size_t>(length))) {
                    if (mismatches[t]++ < 5)
                        std::printf("0x%08" PRIx32 ": '%.*s' != '%s'\n", pattern,
                                    static_cast<int>(mine.size()), mine.data(), theirs);
                }
            }
        });
    }
    uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total += mismatches[t];
    }
    std::printf("%" PRIu64 " mismatches in 4294967296 floats\n", total);
    return total == 0 ? 0 : 1;
}
