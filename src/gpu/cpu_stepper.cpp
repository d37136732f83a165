#include "gpu/cpu_stepper.h"

#include "gpu/diffusion_rule.h"

namespace inundra {

void reference_diffusion_step(const float* h, float* h_next, int32_t nx, int32_t ny, float dt,
                              float dx) {
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) h_next[j * nx + i] = diffuse_cell(h, i, j, nx, ny, dt, dx);
}

namespace {

// A row with neighbours above and below: its inner cells need no bounds tests.
void step_inner_row(const float* h, float* h_next, int32_t nx, int32_t ny, int32_t j, float dt,
                    float dx) {
    const float* row = h + int64_t{j} * nx;
    const float* above = row - nx;
    const float* below = row + nx;
    float* out = h_next + int64_t{j} * nx;
    out[0] = diffuse_cell(h, 0, j, nx, ny, dt, dx);
    for (int32_t i = 1; i < nx - 1; ++i) {
        float sum = ((0.0f + row[i - 1]) + row[i + 1]) + above[i];
        sum = sum + below[i];
        out[i] = diffused_depth(row[i], sum, dt, dx);
    }
    if (nx > 1) out[nx - 1] = diffuse_cell(h, nx - 1, j, nx, ny, dt, dx);
}

void step_edge_row(const float* h, float* h_next, int32_t nx, int32_t ny, int32_t j, float dt,
                   float dx) {
    for (int32_t i = 0; i < nx; ++i) h_next[int64_t{j} * nx + i] = diffuse_cell(h, i, j, nx, ny, dt, dx);
}

}  // namespace

void cpu_diffusion_step(const float* h, float* h_next, int32_t nx, int32_t ny, float dt,
                        float dx) {
    for (int32_t j = 0; j < ny; ++j) {
        if (j == 0 || j == ny - 1) step_edge_row(h, h_next, nx, ny, j, dt, dx);
        else step_inner_row(h, h_next, nx, ny, j, dt, dx);
    }
}

}  // namespace inundra
