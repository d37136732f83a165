#include "driver/time_loop.h"

#include "grid/asc_grid.h"

namespace inundra {

std::string snapshot_path(const std::string& output_dir, int64_t step_index) {
    // 64-bit, so labels past 2^31 keep growing instead of wrapping.
    return output_dir + "/h_" + std::to_string(step_index * label_per_step) + ".asc";
}

uploaded_grids::uploaded_grids(const depth_backend& chosen, const std::vector<float>& h,
                               const std::vector<float>& dem, int32_t ncols, int32_t nrows)
    : backend(chosen), grids(chosen.upload_grids(h.data(), dem.data(), ncols, nrows)) {}

uploaded_grids::~uploaded_grids() {
    try {
        backend.release_grids(grids);
    } catch (...) {  // already leaving through another error, or released before
    }
}

void advance_with_snapshots(uploaded_grids& uploaded, int32_t num_steps, std::vector<float>& h,
                            const std::string& output_dir) {
    const depth_backend& backend = uploaded.backend;
    device_grids& grids = uploaded.grids;
    auto write_snapshot = [&](int64_t steps_done) {
        backend.download_depth(grids, h.data());
        write_asc_grid(h.data(), grids.ncols, grids.nrows,
                       snapshot_path(output_dir, steps_done - 1));
    };
    // Steps go to the backend in runs that end on a snapshot step (indices 0, 50, 100, ...),
    // so a backend may take a whole run without returning to the host.
    int64_t steps_done = 0;
    if (num_steps > 0) {
        backend.advance_steps(grids, 1);
        steps_done = 1;
        write_snapshot(steps_done);
    }
    while (steps_done + snapshot_period <= num_steps) {
        backend.advance_steps(grids, snapshot_period);
        steps_done += snapshot_period;
        write_snapshot(steps_done);
    }
    if (steps_done < num_steps) backend.advance_steps(grids, num_steps - steps_done);
    backend.download_depth(grids, h.data());
}

void release_grids(uploaded_grids& uploaded) { uploaded.backend.release_grids(uploaded.grids); }

}  // namespace inundra
