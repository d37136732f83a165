// Diffusion steps on the CPU, bit for bit those of the CUDA kernel.
#pragma once

#include <cstdint>

namespace inundra {

// One step over the whole grid, cell by cell through diffuse_cell: the plain reference.
void reference_diffusion_step(const float* h, float* h_next, int32_t nx, int32_t ny, float dt,
                              float dx);

// One step, the interior specialised; gives exactly the bits of the reference.
void cpu_diffusion_step(const float* h, float* h_next, int32_t nx, int32_t ny, float dt,
                        float dx);

}  // namespace inundra
