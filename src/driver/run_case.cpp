#include "driver/run_case.h"

#include <stdexcept>
#include <vector>

#include "driver/case_config.h"
#include "driver/device_selection.h"
#include "driver/output_folder.h"
#include "driver/time_loop.h"
#include "grid/asc_grid.h"

namespace inundra {
namespace {

// The operating system would cut the path at a NUL, so the removal of "output" could hit
// another folder: refuse it before anything is touched.
void refuse_embedded_nul(const std::string& work_dir) {
    if (work_dir.find('\0') != std::string::npos)
        throw std::invalid_argument("work_dir must not contain a NUL character");
}

grid read_elevation(const std::string& dem_path) {
    grid dem = read_asc_grid(dem_path);
    if (dem.values.empty()) {
        throw std::invalid_argument(dem_path + ": the grid has no cells (ncols " +
                                    std::to_string(dem.ncols) + ", nrows " +
                                    std::to_string(dem.nrows) + ")");
    }
    return dem;
}

// Dry everywhere but one cell of depth 10 at index (ncols / 2) * nrows + nrows / 2.
std::vector<float> seed_depth(int32_t ncols, int32_t nrows) {
    std::vector<float> h(static_cast<std::size_t>(int64_t{ncols} * nrows), 0.0f);
    h[static_cast<std::size_t>(int64_t{ncols / 2} * nrows + nrows / 2)] = 10.0f;
    return h;
}

const depth_backend& backend_for(device_choice choice) {
    if (choice == device_choice::cpu) return cpu_backend();
    if (cuda_backend() == nullptr)
        throw std::logic_error("a CUDA device was chosen, but this module was built without CUDA");
    return *cuda_backend();
}

}  // namespace

int run(const std::string& work_dir, const device_catalog& devices, console& io) {
    refuse_embedded_nul(work_dir);
    say(io.out, "Running inundra simulation in: " + work_dir);

    const std::string output_dir = work_dir + "/output";
    if (path_exists(output_dir)) clear_directory(output_dir, io);

    const device_choice choice = select_device(work_dir, devices, io);
    if (choice == device_choice::stop_run) return 1;
    const depth_backend& backend = backend_for(choice);

    create_output_folder(output_dir, io);
    const int32_t num_steps = read_num_steps(work_dir + "/config.json");
    const grid dem = read_elevation(work_dir + "/dem.asc");
    std::vector<float> h = seed_depth(dem.ncols, dem.nrows);

    uploaded_grids uploaded(backend, h, dem.values, dem.ncols, dem.nrows);
    advance_with_snapshots(uploaded, num_steps, h, output_dir);
    write_asc_grid(h.data(), dem.ncols, dem.nrows, output_dir + "/h_final.asc");
    release_grids(uploaded);

    say(io.out, "Simulation completed.");
    return 0;
}

int run(const std::string& work_dir) {
    console io = process_console();
    return run(work_dir, cuda_device_catalog(), io);
}

}  // namespace inundra
