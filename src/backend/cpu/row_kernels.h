// One row of a diffusion step on the CPU, built for several instruction sets and chosen once
// by what the processor has. Every variant gives the bits of diffuse_cell.
#pragma once

#include <cstdint>

namespace inundra {

// Computes columns [0, nx) of one row from the start-of-step rows around it; `above` and
// `below` are null at the grid's edge. `out` must not overlap the inputs.
using row_stepper = void (*)(const float* above, const float* row, const float* below, float* out,
                             int32_t nx, float dt, float dx);

struct row_stepper_variant {
    const char* name;
    row_stepper step_row;
};

// The fastest variant this processor runs.
const row_stepper_variant& best_row_stepper();
// Every variant this processor runs, fastest first, the portable one last (for tests).
int32_t available_row_steppers(const row_stepper_variant** variants);

}  // namespace inundra
