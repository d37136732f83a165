// What the flood maps keep of one cell after a step. record_timed_cell is compiled for the CPU
// (timed_record.cpp) and for the CUDA kernel inertial_record (backend/cuda/
// inertial_cuda_backend.cu), so both keep the same bits. record_cell is the CUDA kernel
// cuda_record_step's (backend/cuda/cuda_backend.cu); the CPU keeps the diffusion maps inside its
// row kernels (backend/cpu/kept_lanes.h, record/pass_maps.h), and its tests hold that to
// record_cell cell by cell.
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

// A time no step ends at: the first ends after t = 0.
constexpr double no_time = -1.0;

// The inertial model's counterpart of record_cell, for a step of `seconds` (its end time less
// its start time, in double) that ends at `end_s`; the times and seconds are doubles, so that
// the sum of the seconds, taken in step order, is the same on every device.
INUNDRA_HOST_DEVICE void record_timed_cell(float depth, double end_s, double seconds,
                                           float threshold, float& max_depth,
                                           double& max_depth_time, double& arrival_time,
                                           double& wet_seconds) {
    const bool higher = depth > max_depth;
    const bool wet = depth > threshold;
    max_depth = higher ? depth : max_depth;
    max_depth_time = higher ? end_s : max_depth_time;
    arrival_time = wet && arrival_time == no_time ? end_s : arrival_time;
    // A dry step adds +0.0, which leaves every sum (never -0.0) as it was.
    wet_seconds += wet ? seconds : 0.0;
}

}  // namespace inundra
