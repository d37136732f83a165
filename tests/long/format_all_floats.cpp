// Checks format_grid_value against "%g" on float bit patterns, split over threads: all 2^32 of
// them (minutes), or one of `shards` equal slices, so that CI can check a different slice on every
// run (scripts/test-formatter).
//   format_all_floats                 every float, against std::to_chars
//   format_all_floats SHARD SHARDS    the floats of slice SHARD of SHARDS (0 <= SHARD < SHARDS),
//                                     against std::to_chars and snprintf
// std::to_chars with a precision is defined as printf's "%.*g" and takes a quarter of snprintf's
// time, which keeps a check of every float within minutes; each slice holds it to that definition
// by also asking snprintf.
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
    const bool also_snprintf = argc == 3;

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> mismatches(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, first, end, also_snprintf, &mismatches] {
            char ours[inundra::max_formatted_value_length];
            char standard[64], printed[64];
            for (uint64_t bits = first + t; bits < end; bits += threads) {
                const uint32_t pattern = static_cast<uint32_t>(bits);
                float value;
                std::memcpy(&value, &pattern, sizeof value);
                const std::string_view mine(ours, inundra::format_grid_value(ours, value) - ours);
                const char* end_of_expected =
                    std::to_chars(standard, standard + sizeof standard, static_cast<double>(value),
                                  std::chars_format::general, 6)
                        .ptr;
                const std::string_view expected(
                    standard, static_cast<std::size_t>(end_of_expected - standard));
                bool same = mine == expected;
                if (also_snprintf) {
                    const int length =
                        std::snprintf(printed, sizeof printed, "%g", static_cast<double>(value));
                    same = same &&
                           expected == std::string_view(printed, static_cast<std::size_t>(length));
                }
                if (!same && mismatches[t]++ < 5)
                    std::printf("0x%08" PRIx32 ": ours '%.*s', to_chars '%.*s', snprintf '%s'\n",
                                pattern, static_cast<int>(mine.size()), mine.data(),
                                static_cast<int>(expected.size()), expected.data(),
                                also_snprintf ? printed : "(not asked)");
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
