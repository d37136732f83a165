// What the flood maps keep of one cell after a step, compiled for the CPU (step_record.cpp) and
// for the CUDA kernel cuda_record_step (backend/cuda/cuda_backend.cu), so both keep the same
// bits.
#pragma once

#include <cstdint>

#include "rule/scalar_lanes.h"

namespace inundra {

// A step count no step takes: steps count from 1.
constexpr int32_t no_step = 0;

// `step` counts from 1. The maximum moves only on a strictly greater depth, so its step is the
// first at which it was reached; a cell counts as wet while its depth exceeds the threshold.
// Written without branches, so that the CPU's loop over a row vectorises.
INUNDRA_HOST_DEVICE void record_cell(float depth, int32_t step, float threshold, float& max_depth,
                                     int32_t& max_depth_step, int32_t& arrival_step,
                                     int32_t& wet_steps) {
    const bool higher = depth > max_depth;
    const int32_t wet = depth > threshold ? 1 : 0;
    const int32_t arriving = wet & (arrival_step == no_step ? 1 : 0);
    max_depth = higher ? depth : max_depth;
    max_depth_step = higher ? step : max_depth_step;
    arrival_step = arriving != 0 ? step : arrival_step;
    wet_steps += wet;
}

}  // namespace inundra
