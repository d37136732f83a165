// The plain reference that the CPU steppers (backend/cpu/cpu_stepper.h) are tested against, bit
// for bit: the modules have no use for it.
#pragma once

#include <cstdint>

#include "rule/diffusion_rule.h"

namespace inundra::testing {

// One step over the whole grid, cell by cell through diffuse_cell with dt and dx as the CUDA
// kernel receives them, the run's by default.
inline void reference_diffusion_step(const float* h, float* h_next, int32_t nx, int32_t ny,
                                     const launched_step& step = {step_dt, step_dx}) {
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) h_next[j * nx + i] = diffuse_cell(h, i, j, nx, ny, step);
}

}  // namespace inundra::testing
