// Advancing the depth with snapshots after steps 1, 51, 101, ... and the device grids'
// lifetime around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/depth_backend.h"

namespace inundra {

constexpr int64_t snapshot_period = 50;
constexpr int64_t label_per_step = 10;

// "h_<label>.asc" for the snapshot after step index `step_index` (0 for the first step).
std::string snapshot_path(const std::string& output_dir, int64_t step_index);

// Owns uploaded grids and releases them on every way out.
struct uploaded_grids {
    const depth_backend& backend;
    device_grids grids;

    uploaded_grids(const depth_backend& chosen, const std::vector<float>& h,
                   const std::vector<float>& dem, int32_t ncols, int32_t nrows);
    uploaded_grids(const uploaded_grids&) = delete;
    uploaded_grids& operator=(const uploaded_grids&) = delete;
    ~uploaded_grids();
};

// Takes `num_steps` steps (none when it is 0 or negative), writes each snapshot, and leaves
// the final depth in `h`.
void advance_with_snapshots(uploaded_grids& uploaded, int32_t num_steps, std::vector<float>& h,
                            const std::string& output_dir);

// Frees the device grids now, reporting a failure.
void release_grids(uploaded_grids& uploaded);

}  // namespace inundra
