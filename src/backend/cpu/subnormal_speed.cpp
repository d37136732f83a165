#include "backend/cpu/subnormal_speed.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "numeric/float_bits.h"

namespace inundra {
namespace {

constexpr int32_t timed_cols = 512;
constexpr int32_t calls_per_timing = 8;
constexpr int32_t rounds = 5;
// Assists cost tens to hundreds of cycles an operation where they are taken; a processor without
// them is within noise of 1.
constexpr double slow_ratio = 1.5;

// The best of `rounds` timings of calls_per_timing calls on two rows of `depth` and their
// neighbours, seconds; each round of the two depths alternates with the other's.
double best_seconds(row_stepper step_rows, float depth, std::vector<float>& cells) {
    std::fill(cells.begin(), cells.begin() + 4 * timed_cols, depth);
    const float* rows[4] = {cells.data(), cells.data() + timed_cols, cells.data() + 2 * timed_cols,
                            cells.data() + 3 * timed_cols};
    float* outs[2] = {cells.data() + 4 * timed_cols, cells.data() + 5 * timed_cols};
    const auto start = std::chrono::steady_clock::now();
    for (int32_t call = 0; call < calls_per_timing; ++call)
        step_rows(rows, outs, 2, timed_cols, lines_to_fetch{});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool subnormals_are_slow(row_stepper step_rows) {
    std::vector<float> cells(6 * timed_cols);
    // A normal depth, and a subnormal one whose updates stay subnormal.
    const float normal = 1.0f, subnormal = float_from_bits(0x1000);
    double normal_best = 1e30, subnormal_best = 1e30;
    for (int32_t round = 0; round < rounds; ++round) {
        normal_best = std::min(normal_best, best_seconds(step_rows, normal, cells));
        subnormal_best = std::min(subnormal_best, best_seconds(step_rows, subnormal, cells));
    }
    return subnormal_best > slow_ratio * normal_best;
}

}  // namespace inundra
