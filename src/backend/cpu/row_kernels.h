// One row of a diffusion step on the CPU, built for several instruction sets and chosen once
// by what the processor has. Every variant gives the bits of diffuse_cell.
#pragma once

#include <cstdint>

namespace inundra {

// Cache lines for a row kernel to ask L2 for as it goes: `lines` lines from each of `first`
// and `second` on, either of which may be null. Spread over the row's work, the misses
// overlap it; asked for all at once, they fill the core's miss buffers and stall it.
struct lines_to_fetch {
    const float* first = nullptr;
    const float* second = nullptr;
    int32_t lines = 0;
};

// Asks for every line of `fetch` at once: where no loop runs to spread them.
inline void fetch_all_now(const lines_to_fetch& fetch) {
    for (int32_t k = 0; k < fetch.lines; ++k) {
        if (fetch.first) __builtin_prefetch(fetch.first + 16 * k, 0, 2);
        if (fetch.second) __builtin_prefetch(fetch.second + 16 * k, 0, 2);
    }
}

// Computes columns [0, nx) of one row from the start-of-step rows around it; `above` and
// `below` are null at the grid's edge. `out` must not overlap the inputs.
using row_stepper = void (*)(const float* above, const float* row, const float* below, float* out,
                             int32_t nx, float dt, float dx, const lines_to_fetch& fetch);

struct row_stepper_variant {
    const char* name;
    row_stepper step_row;
};

// The fastest variant this processor runs.
const row_stepper_variant& best_row_stepper();
// Every variant this processor runs, fastest first, the portable one last (for tests).
int32_t available_row_steppers(const row_stepper_variant** variants);

}  // namespace inundra
