// The per-cell diffusion rule: its constants, the step values it runs with and what the CPU
// path relies on about them, and its float instance, which the CUDA kernel (cuda_backend.cu)
// and the CPU's scalar code call. The update itself is rule/cell_update.h, a template that the
// CPU's row kernels (backend/cpu/row_kernels.cpp) instantiate for vectors too.
#pragma once

#include <cstdint>
#include <type_traits>

#include "rule/scalar_lanes.h"

namespace inundra {

// Fixed diffusion coefficient (bit pattern 0x3C23D70A).
constexpr float diffusion_coefficient = 0.01f;

// The time step and cell size every run steps with, on every backend: the CUDA kernel receives
// them at each launch, the CPU path is compiled for them.
constexpr float step_dt = 1.0f;
constexpr float step_dx = 1.0f;

// A step reads the cells that share a side with a cell and no others, so k steps change only
// cells within k of one that changes. The CPU's wavefront and wet region are built on it.
constexpr int32_t neighbour_reach = 1;

// dt and dx as a launch of the CUDA kernel receives them: every operation of the rule, the
// division by dx * dx included. Floats only.
struct launched_step {
    static constexpr bool unit_area = false;
    float dt, dx;
    INUNDRA_HOST_DEVICE float rate() const { return dt * diffusion_coefficient; }
};

// dt and dx fixed when the code is compiled (`Values::dt`, `Values::dx`), for any value type.
// The update leaves out the division by dx * dx, which is 1: dividing by 1 changes no bit, as
// the numerator comes out of an FMA and so is never a signalling NaN.
template <class Values>
struct fixed_step {
    static constexpr bool unit_area = true;
    static constexpr float dt = Values::dt, dx = Values::dx;
    static_assert(dx * dx == 1.0f, "the Laplacian is the numerator alone only where dx * dx is 1");
    INUNDRA_HOST_DEVICE static constexpr float rate() { return dt * diffusion_coefficient; }
};

struct run_values {
    static constexpr float dt = step_dt, dx = step_dx;
};
// The run's step, which the CPU path computes with. Besides dx * dx = 1 above, the CPU relies on
// its rate lying in [0, 1/8]: the subnormal scaling needs it (rule/cell_update.h), the wet region
// needs a finite rate (dry_cells_stay_dry below), and with a rate of at most 1/4 every new depth
// is (1 - 4 rate) x centre + rate x sum, a weighted mean of depths of the step before, so that
// depths stay between 0 and the seed's, rounding aside (a_depth_could_be, run/grid_output.h).
using run_step = fixed_step<run_values>;
static_assert(run_step::rate() >= 0.0f && run_step::rate() <= 0.125f,
              "the CPU path is built for rates in [0, 1/8]");

// A cell whose depth and neighbours are all +0.0 stays +0.0 under the run's step: its numerator
// is fma(+0, -4, +0) = +0, and fma(rate, +0, +0) = +0 for any finite rate.
constexpr bool dry_cells_stay_dry = run_step::rate() - run_step::rate() == 0.0f;

// Under the run's step no new depth lies above the deepest of its cell and neighbours before the
// step, rounding included, so that a row whose rows around are all at or below a threshold stays
// so (the CPU's flood maps, backend/cpu/kept_lanes.h). With depths of +0.0 to 2^125 (the run's
// stay at most the seed's), m the deepest and c the centre: additions round monotonically, so
// the sum s of up to four neighbours is at most that of four m's, which is 4m (2m is exact;
// fl(3m) lies within half an ulp of 3m, at most half an ulp of 4m, and where it is exactly that
// the tie goes to 4m, whose significand is then even). So the numerator
// fma(c, -4, s) <= N = fl(4m - 4c), and the FMA onto c is at most fl(c + rate x N), whose
// argument is at most c + 4 rate (1 + 2^-24)(m - c); as 4 rate (1 + 2^-24) < 1, that lies
// between c and m, so it rounds to at most m, and the clamp at 0 keeps it there. The scaled path
// gives the same bits (rule/cell_update.h).
constexpr bool never_above_its_neighbourhood =
    run_step::rate() >= 0.0f && 4.0 * run_step::rate() * (1.0 + 0x1p-24) < 1.0;

// How the update treats lanes whose arithmetic would meet subnormal numbers.
enum class subnormals {
    computed,  // as they come: the rule as written
    scaled,    // computed scaled by 2^149 where both values are small (rule/cell_update.h)
};

#define INUNDRA_LANES_FUNCTION INUNDRA_HOST_DEVICE
#include "rule/cell_update.h"
#undef INUNDRA_LANES_FUNCTION

// The neighbours of column i that exist, added in the fixed order left, right, up, down onto
// +0.0, as the rule says. `above` and `below` are the rows before and after `row`, null at the
// grid's edge.
INUNDRA_HOST_DEVICE float neighbour_sum(const float* above, const float* row, const float* below,
                                        int32_t i, int32_t nx) {
    float sum = 0.0f;
    if (i >= 1) sum = sum + row[i - 1];
    if (i < nx - 1) sum = sum + row[i + 1];
    if (above != nullptr) sum = sum + above[i];
    if (below != nullptr) sum = sum + below[i];
    return sum;
}

// The update of cell (i, j), 0 <= i < nx, 0 <= j < ny, reading `h` and nothing else.
template <class Step>
INUNDRA_HOST_DEVICE float diffuse_cell(const float* h, int32_t i, int32_t j, int32_t nx, int32_t ny,
                                       const Step& step) {
    const float* row = h + j * nx;
    const float* above = j >= 1 ? row - nx : nullptr;
    const float* below = j < ny - 1 ? row + nx : nullptr;
    return diffused_depth(row[i], neighbour_sum(above, row, below, i, nx), step);
}

}  // namespace inundra
