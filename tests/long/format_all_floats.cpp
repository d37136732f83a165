// Checks format_grid_value against snprintf("%g") on float bit patterns, split over threads:
// all 2^32 of them (minutes), or one of `shards` equal slices, so that CI can check a different
// slice on every run (scripts/test-formatter).
//   format_all_floats                 every float
//   format_all_floats SHARD SHARDS    the floats of slice SHARD of SHARDS (0 <= SHARD < SHARDS)
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "grid/number_format.h"

namespace {

bool parse_count(const char* text, uint64_t& count) {
    const std::string_view word(text);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
    return error == std::errc{} && end == word.data() + word.size();
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t shard = 0, shards = 1;
    if (argc == 3) {
        if (!parse_count(argv[1], shard) || !parse_count(argv[2], shards) || shards == 0 ||
            shards > (uint64_t{1} << 32) || shard >= shards) {
            std::fprintf(stderr, "usage: %s [SHARD SHARDS], 0 <= SHARD < SHARDS <= 2^32\n",
                         argv[0]);
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [SHARD SHARDS]\n", argv[0]);
        return 2;
    }
    const uint64_t all = uint64_t{1} << 32;
    const uint64_t first = all * shard / shards, end = all * (shard + 1) / shards;

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> mismatches(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, first, end, &mismatches] {
            char ours[inundra::max_formatted_value_length];
            char theirs[64];
            for (uint64_t bits = first + t; bits < end; bits += threads) {
                const uint32_t pattern = static_cast<uint32_t>(bits);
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
    std::printf("%" PRIu64 " mismatches in the %" PRIu64 " floats 0x%08" PRIx64 " to 0x%08" PRIx64
                "\n",
                total, end - first, first, end - 1);
    return total == 0 ? 0 : 1;
}
